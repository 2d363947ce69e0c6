/*
 * Declares the transcript code's parser and interrupt log categories.
 */
#pragma once

#include "platform/logging.h"

namespace halcyra::transcripts {

HALCYRA_DECLARE_LOG(lcParser)
HALCYRA_DECLARE_LOG(lcInterrupt)

} // namespace halcyra::transcripts
