#include "event/sender.h"

#include "event/bytes.h"
#include "event/encoder.h"
#include "event/net.h"

namespace lumra {

Result<void> SendEvent(const Event& event, std::string_view address) {
    UniqueFd connection = LUMRA_TRY(Dial(address));
    // The sink sends with MSG_NOSIGNAL: a stage that closes early is an error, not a SIGPIPE.
    FdSink sink(connection.Get());
    StreamEncoder encoder(sink);
    return encoder.Encode(event);  // the connection closes on the way out, whatever happened
}

}  // namespace lumra
