// Local-time conversion reads the zone once per process.
#pragma once

namespace platform {
// With TZ unset the C library re-checks /etc/localtime on every local-time
// conversion; a tree of 100,000 entries spends half its build there. Pinning
// TZ to the same file keeps the same zone and reads it once. A TZ the user set
// is left alone.
void PinLocalTimeZone();
}
