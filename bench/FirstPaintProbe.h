// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Start-up measurement from outside a program's own code. A program calls
// installFirstPaintProbe() from a Q_COREAPP_STARTUP_FUNCTION, so the probe is
// in place as soon as its QApplication exists and the program's main path
// runs untouched. Nothing happens unless KX53_PROBE is set.
//
// Environment:
//   KX53_PROBE=1              switch the probe on
//   KX53_PROBE_WINDOW=<name>  whose first paint counts: the object name of a
//                             top-level window (unset: any window)
//   KX53_PROBE_CLICK=<a,b>    buttons (object names) clicked once painted
//   KX53_PROBE_SETTLE_MS=<n>  wait after the first paint before reading memory
//                             (default 1000)
//   KX53_PROBE_STAY=1         keep running after the memory report (idle use)
//   KX53_PROBE_REPORT_MS=<n>  while staying, report memory again every n ms
//
// Reports on standard output, one "key value" pair a line:
//   application-us <microseconds since the epoch, CLOCK_REALTIME>, when the
//                  application object exists (loading and linking are done)
//   first-paint-us <microseconds since the epoch, CLOCK_REALTIME>
//   vmrss-kib <n>, vmhwm-kib <n>, rssanon-kib <n>, rssfile-kib <n>, heap-bytes <n>
//   ready
// and, with KX53_PROBE_REPORT_MS, the memory lines again now and then.

namespace kx53::bench {

void installFirstPaintProbe();

} // namespace kx53::bench
