#include "web/owners.h"

#include <microhttpd.h>
#include <turbojpeg.h>

namespace lumra::web {

void CompressorDeleter::operator()(void* handle) const { tjDestroy(handle); }

Compressor MakeCompressor() { return Compressor(tjInitCompress()); }

void ResponseDeleter::operator()(MHD_Response* response) const { MHD_destroy_response(response); }

}  // namespace lumra::web
