// The helper package root: every helper class and service in one include.
#pragma once

#include "Quendrix/helper/_date.h"
#include "Quendrix/helper/_hash.h"
#include "Quendrix/helper/_human.h"
#include "Quendrix/helper/_json.h"
#include "Quendrix/helper/_listkit.h"
#include "Quendrix/helper/_textkit.h"
#include "Quendrix/helper/services.h"
