#pragma once
// The back end in one include.
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/backend/runtime/device_identity.h"
#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/backend/runtime/paths.h"
#include "kestrel/backend/settings.h"
