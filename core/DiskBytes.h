// The byte view and parse status of the disk-enumeration parsers.
#pragma once

#include "core/ByteView.h"

namespace disks {

using ByteView = bytes::ByteView;

// How a parser judged its bytes.
enum class ParseStatus { Ok, NotPresent, Corrupt };

}  // namespace disks
