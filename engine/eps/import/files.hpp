#pragma once
// The file, filter and image operators.
#include "engine/eps/import/interp.hpp"

namespace tindrel_eps::import::data {

void add_data_operators(OperatorTable& t);
// Runs the program text a file holds; the current file itself goes on being read by the run.
Status exec_file(PsInterp& in, const PsObject& file);

}  // namespace tindrel_eps::import::data
