/*
 * Installs a vectored exception handler that picks debugger text out of the exceptions raised in
 * the process and stores it under a lock. The list and the handler are shared by the whole file,
 * so only one capture may live at a time: constructing another clears the texts and overwrites the
 * handler.
 */
#include "DebugOutputCapture.h"

#include <mutex>
#include <stdexcept>

#include <windows.h>

namespace {

std::mutex gLock;
std::vector<std::string> gTexts;

LONG CALLBACK OnException(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
        // Other exceptions go on to the handlers that follow.
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    size_t length = static_cast<size_t>(record->ExceptionInformation[0]);  // with the terminator
    std::lock_guard<std::mutex> hold(gLock);
    gTexts.emplace_back(text, length > 0 ? length - 1 : 0);
    // The text has been consumed, so the thread that raised it resumes.
    return EXCEPTION_CONTINUE_EXECUTION;
}

void* gHandler = nullptr;

} // namespace

DebugOutputCapture::DebugOutputCapture()
{
    std::lock_guard<std::mutex> hold(gLock);
    gTexts.clear();
    gHandler = AddVectoredExceptionHandler(1, OnException);
    if (!gHandler) {
        throw std::runtime_error("cannot install the exception handler");
    }
}

DebugOutputCapture::~DebugOutputCapture()
{
    RemoveVectoredExceptionHandler(gHandler);
    gHandler = nullptr;
}

std::vector<std::string> DebugOutputCapture::Texts() const
{
    std::lock_guard<std::mutex> hold(gLock);
    return gTexts;
}
