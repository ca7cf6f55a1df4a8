#pragma once
// The program's help page: its elements and the two ways of printing it.

#include "cli/options.h"
#include "man/help.h"

namespace lumra {

// The process-wide page, built on first use with the options' defaults.
man::Page& Manual();

// Appends the page's elements to `page`; entries show the values `options` holds now, which
// are the defaults when this runs before parsing.
void RegisterManual(man::Page& page, const Options& options);

// Writes the text page to standard output.
void Usage();

// Writes the HTML template fragment (title and body blocks) to standard output.
void HtmlUsage();

}  // namespace lumra
