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
// The GIF: screen 1 x 1, one junk byte (which the decoder passes over), then a frame of
// 8100 x 8000.
std::string JunkByteGif();
// A GIF whose first frame declares 1 x 1 with an LZW code size the decoder cannot take: it
// leaves that frame right after the code size and finds, inside its data, a frame of
// 60000 x 50000.
std::string HiddenFrameGif();
// A JPEG in which the library drops a 0xFF 0x00 pair and finds a 9000 x 9000 frame header, while
// a reader that takes the pair for a segment skips to an 8 x 8 one the library never sees.
std::string HiddenFrameJpeg();
// A PPM whose width ends at a '#': the library reads "9000#9000" as 9000 by 9000, a reader that
// takes '#' for a comment reads 9000 by 1.
std::string HashAfterWidthPpm();
// An SVG that declares 60000 x 60000 and is drawn at that size when trusted.
std::string HugeSvg();

}  // namespace lumra::test
