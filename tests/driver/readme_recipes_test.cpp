// README.md's Slurm array job, run as written: the script once per task by
// the shell, with the variables Slurm sets, then the line that joins the
// shards' manifests. The frames and the joined manifest equal one run of
// the whole job.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/readme.h"
#include "tests/support/run.h"

namespace {

TEST(ReadmeRecipes, SlurmArrayJobGivesTheFullRun)
{
    const std::string script = readme_block_with("#SBATCH");
    ASSERT_EQ(script.rfind("#!/bin/sh\n", 0), 0u) << script;
    const std::string join = readme_block_with("$(seq 0 9)");
    ASSERT_FALSE(join.empty());

    scratch_dir d;
    write_text_file(d.file("job.cfg"), shard_job_cfg);
    write_text_file(d.file("shard.sh"), script);
    write_text_file(d.file("join.sh"), join);
    // sbatch --array=0-9, tasks given two cores each.
    for (int task = 0; task <= 9; ++task) {
        const run_result r = run_with_zentrova_on_path(
            d.path, "sh", {"shard.sh"},
            {"SLURM_ARRAY_TASK_ID=" + std::to_string(task), "SLURM_CPUS_PER_TASK=2"});
        ASSERT_EQ(r.status, 0) << "task " << task << ": " << r.err;
        EXPECT_EQ(r.err, "") << "task " << task;
    }
    const run_result r = run_with_zentrova_on_path(d.path, "sh", {"join.sh"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_shards_give_the_full_run(d.path);
}

}  // namespace
