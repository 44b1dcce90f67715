#pragma once
// MP3 through libmpg123: it opens and scans a file faster than FFmpeg and is
// what a day of MP3 bells keeps in memory.

#include <memory>

#include "audio/AudioDecoder.h"

// Opens the MPEG audio behind input (read from its start) and scans it for
// the exact length; null with the error when it is no such audio.
std::unique_ptr<TAudioDecoder> OpenMpg123Decoder(TDecoderInput& input, TDecodeError* error);
