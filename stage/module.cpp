/*
 * Forwards the C-named entry to the stage's Main, replacing each null argument with an empty
 * string or a default-constructed object.
 */
#include "stage/module.h"

#include "stage/stage.h"

extern "C" void lumra_stage_main(const char* bind, const lumra::CueParser* parse,
                                 const lumra::FolderWords* inFolder,
                                 lumra::Result<void>* result) {
    *result = lumra::Main(bind ? bind : "", parse ? *parse : lumra::CueParser(),
                          inFolder ? *inFolder : lumra::FolderWords());
}
