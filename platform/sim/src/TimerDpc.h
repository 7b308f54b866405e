// Timers whose expiry queues a DPC (dispatcher lock held for both).
#pragma once

#include "kplat/Wdm.h"

namespace ksim::detail {

void ArmTimerDpcLocked(PKTIMER timer);
void ForgetTimerDpcLocked(PKTIMER timer);

} // namespace ksim::detail
