#pragma once
// The event stream: the self-describing byte format in which one Event travels over a connection.
// A stream is a sequence of messages (a length, then a body): type messages that describe a record
// or a list type, then a value message that carries the Event itself.
//
// One include for the three public parts: the encoder, the decoder and the byte sources and
// sinks they work with. Inside event/, wire.h holds the primitives and schema.h the Event's
// description.

#include "event/bytes.h"    // IWYU pragma: export
#include "event/decoder.h"  // IWYU pragma: export
#include "event/encoder.h"  // IWYU pragma: export
