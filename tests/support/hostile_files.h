#pragma once
// Files that ask a reader for far more than they hold: picture headers declaring gigapixels in a
// few dozen bytes. Shared by the media budget tests and their benchmark.

#include <string>

namespace lumra::test {

// Writes `bytes` to `path`, replacing what is there.
void WriteBytes(const std::string& path, const std::string& bytes);

// A 45-byte PNG that declares 65535 x 65535 pixels and holds none.
std::string HugePng();
// A GIF whose screen is 1 x 1 and whose one frame declares 60000 x 50000.
std::string HugeGif();
// An SVG that declares 60000 x 60000 and is drawn at that size when trusted.
std::string HugeSvg();

}  // namespace lumra::test
