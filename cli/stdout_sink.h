#pragma once
// Hands the message channel's lines to standard output as UTF-8, one line per line: a posted text's
// own CR LF pairs make separate lines, as they do in the output pane.
#include "base/message_channel.h"

namespace kestrin::cli {

// Starts the message channel and attaches standard output to it.
void AttachStdoutToChannel(MessageChannel& channel);
// Writes every line queued so far, then stops the channel.
void FlushAndStopChannel(MessageChannel& channel);

}  // namespace kestrin::cli
