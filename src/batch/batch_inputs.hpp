// A batch never writes over what it reads: outputs that are its inputs.
#pragma once

#include "batch/batch_plan.hpp"
#include "kelp/batch.hpp"

namespace kelp {

// Throws OutputIsInput, naming both paths, when an image, keys file or the
// manifest the batch would write already exists as one of its inputs: the
// template, the values table, the shared keys file or a file a row reads.
// Outputs that do not exist cannot be inputs; those that do are refused
// later anyway, as files a batch never replaces.
void refuse_outputs_over_inputs(const BatchPlan& plan, const BatchOptions& options);

}  // namespace kelp
