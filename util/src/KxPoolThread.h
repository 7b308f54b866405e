// The system threads under the pool: Win32 threads from _beginthreadex that
// keep their module loaded until they have ended (util/win), std::thread in
// the portable form.
#pragma once

#include <cstdint>

#include "kxutil/KxThreadPool.h"

using KxPoolRoutine = uint32_t (*)(THREADINFO* record);

// Starts routine(record) on a new thread and stores its handle and id in the
// record; false when no thread could be started.
bool KxStartPoolThread(THREADINFO* record, KxPoolRoutine routine);

// Lets go of the handle of a thread. finished: its function has returned (the
// portable form then joins the thread, which is only leaving; Windows never
// waits, the thread holds its module until it has left).
void KxReleasePoolThread(void* thread, bool finished);

// True when the calling thread is the record's thread.
bool KxIsCallingThread(const THREADINFO* record);
