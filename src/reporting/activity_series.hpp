#pragma once
// A time range cut into equal chart buckets (see domain/activity_series.hpp:
// the stored daily figures below the reports are computed with the same rule).
#include "domain/activity_series.hpp"
#include "reporting/dto.hpp"

namespace reporting::activity_series {

using domain::activity_series::CaptureSample;
using domain::activity_series::build_activity_time_series;

}  // namespace reporting::activity_series
