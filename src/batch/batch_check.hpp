// The check of a whole batch before anything is written.
#pragma once

#include "batch/batch_plan.hpp"
#include "batch/batch_problems.hpp"
#include "kelp/batch.hpp"

namespace kelp {

// Every device's fields and identifier, then every device's image built in
// memory and thrown away (on the options' jobs), then the outputs already in
// the output directory. Every problem goes to `problems`. Reports progress
// as stage `check`. Throws BatchStopped on a stop request.
void check_batch(const BatchPlan& plan, const BatchOptions& options, ProblemList& problems);

}  // namespace kelp
