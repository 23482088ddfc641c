#pragma once

// The file layer: failures phrased for people, owned descriptors, the package read under a lock,
// and output that appears only when complete.
#include "platform/atomicoutputfile.h"
#include "platform/fileerror.h"
#include "platform/lockedinputfile.h"
#include "platform/uniquefd.h"
