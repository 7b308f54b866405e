// The twelve exports of the device-access library.
#pragma once

#include <kx/KxConduixApi.h>

extern "C" {
#define KX_CONDUIX_DECLARE(member, name, params) ConduixStatus KX_CONDUIX_CALL name params;
KX_CONDUIX_API_LIST(KX_CONDUIX_DECLARE)
#undef KX_CONDUIX_DECLARE
}

// The exports of the library this code is linked into, as a table.
const ConduixApi& ConduixStaticApi();
