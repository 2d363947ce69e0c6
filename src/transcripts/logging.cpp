/*
 * Defines the parser and interrupt log categories for transcript code.
 */
#include "transcripts/logging.h"

namespace halcyra::transcripts {

HALCYRA_DEFINE_LOG(lcParser, "Parser")
HALCYRA_DEFINE_LOG(lcInterrupt, "Interrupt")

} // namespace halcyra::transcripts
