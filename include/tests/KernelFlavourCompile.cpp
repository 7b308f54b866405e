// Built with -fno-exceptions -fno-rtti: every shared header must compile so.
#include <kx/KxProtocol.h>

static_assert(HasCapability(
    [] {
        CapabilitiesRecord r = MakeCapabilitiesRecord();
        SetCapability(r, IM_ASIO_START);
        return r;
    }(),
    IM_ASIO_START));
static_assert(MessageIdName(AVSM_GET_PID)[0] == 'A');
