#include "stage/module.h"

#include <algorithm>
#include <cstring>

#include "stage/stage.h"

extern "C" int lumra_stage_main(const char* bind, char* error, size_t errorSize) {
    lumra::Result<void> result = lumra::Main(bind ? bind : "");
    if (result) return 0;
    if (error && errorSize > 0) {
        const std::string& text = result.error().text;
        size_t length = std::min(text.size(), errorSize - 1);
        std::memcpy(error, text.data(), length);
        error[length] = '\0';
    }
    return 1;
}
