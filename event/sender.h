#pragma once
// The client's transport: one Event, one connection, one stream.

#include <string_view>

#include "base/error.h"
#include "event/event.h"

namespace lumra {

// Connects to `address` ("host:port"), writes `event` as a fresh event stream and closes the
// connection. No time-outs; the error is that of the step that failed.
Result<void> SendEvent(const Event& event, std::string_view address);

}  // namespace lumra
