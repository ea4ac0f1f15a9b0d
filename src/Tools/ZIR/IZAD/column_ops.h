#pragma once
// What the fetch task does with result columns: type them (column_typing.h),
// fill and empty their block columns (column_cells.h), break instants down
// (calendar.h).

#include "calendar.h"
#include "column_cells.h"
#include "column_typing.h"
