// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/DeltaPlan.h"

namespace Selvane {
namespace UpdateManager {

DeltaPlan::DeltaPlan(std::vector<Step> steps) : steps_(std::move(steps)) {
  for (const Step& step : steps_) (step.kind == Step::Kind::Copy ? copied_ : fetched_) += step.length;
}

}  // namespace UpdateManager
}  // namespace Selvane
