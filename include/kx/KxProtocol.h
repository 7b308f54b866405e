// Everything shared between the kernel drivers and the user-mode deliverables.
#pragma once

#include <kx/KxAsioBuffer.h>
#include <kx/KxAudioClientKind.h>
#include <kx/KxAvStreamMessages.h>
#include <kx/KxBufferLayout.h>
#include <kx/KxCallbackMessages.h>
#include <kx/KxCapabilities.h>
#include <kx/KxDashboard.h>
#include <kx/KxDeviceInterface.h>
#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>
#include <kx/KxMessageHeader.h>
#include <kx/KxMessageIds.h>
#include <kx/KxMessages.h>
#include <kx/KxProtocolNames.h>
#include <kx/KxStreamState.h>
