// The eleven exports of the backend library.
#pragma once

#include <kx/KxConduixApi.h>

extern "C" {
#define KX_BACKEND_DECLARE(member, name, params) ConduixStatus KX_CONDUIX_CALL name params;
KX_CONDUIX_BACKEND_API_LIST(KX_BACKEND_DECLARE)
#undef KX_BACKEND_DECLARE
}

// The exports of the library this code is linked into, as a table.
const ConduixBackendApi& ConduixBackendStaticApi();
