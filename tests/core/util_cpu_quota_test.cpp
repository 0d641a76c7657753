#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/cpu_quota.h"

namespace {

// A fake /proc/self/cgroup and /proc/self/mountinfo over folders of quota files.
class CgroupTree {
 public:
  CgroupTree() {
    char dir[] = "/tmp/vk_cgroup_XXXXXX";
    root_ = mkdtemp(dir);
  }
  ~CgroupTree() { std::filesystem::remove_all(root_); }
  void file(const std::string& path, const std::string& text) const {
    const std::filesystem::path p = root_ + "/" + path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::size_t cpus() const {
    return vk::util::cgroup_cpus((root_ + "/cgroup").c_str(), (root_ + "/mountinfo").c_str());
  }
  // Mount info lines of a v2 hierarchy at <root>/v2 and a v1 cpu one at <root>/v1 cpu (a
  // blank, written in octal), each showing the hierarchy from `v1_root` / "/".
  void mounts(const std::string& v1_root = "/") const {
    file("mountinfo", "32 23 0:29 / " + root_ + "/tmp rw - tmpfs tmpfs rw\n" + "33 32 0:30 " +
                          v1_root + " " + root_ +
                          "/v1\\040cpu rw,relatime - cgroup cgroup rw,cpuacct,cpu\n" +
                          "34 32 0:31 / " + root_ + "/mem rw - cgroup cgroup rw,memory\n" +
                          "42 32 0:39 / " + root_ + "/v2 rw - cgroup2 cgroup2 rw\n");
  }

 private:
  std::string root_;
};

TEST(UtilCpuQuota, IsTheLeastOverTheGroupAndItsParents) {
  {
    CgroupTree t;  // nothing to read
    EXPECT_EQ(t.cpus(), 0u);
  }
  // Files written in turn, each followed by the CPUs then allowed.
  struct Step {
    const char* file;
    const char* text;
    std::size_t cpus;
  };
  struct Tree {
    const char* v1_root;
    std::vector<Step> steps;
  };
  const Tree trees[] = {
      // v2: a parent's quota binds its child (the mount's own folder too); rounded up.
      {"/",
       {{"cgroup", "4:memory:/a/b\n0::/a/b\n", 0},
        {"v2/cpu.max", "150000 100000\n", 2},
        {"v2/a/cpu.max", "300000 100000\n", 2},
        {"v2/a/b/cpu.max", "max 100000\n", 2},
        {"v2/a/b/cpu.max", "50000 100000\n", 1},
        {"v2/a/b/cpu.max", "garbage\n", 2},
        {"v2/cpu.max", "max 100000\n", 3}}},
      // v1 beside v2, the cpu controller among others, its mount showing the group's root.
      {"/docker/c1",
       {{"cgroup", "2:cpuacct,cpu:/docker/c1\n1:memory:/docker/c1\n0::/\n", 0},
        {"v1 cpu/cpu.cfs_quota_us", "-1\n", 0},
        {"v1 cpu/cpu.cfs_period_us", "100000\n", 0},
        {"v1 cpu/cpu.cfs_quota_us", "250000\n", 3},
        {"v2/cpu.max", "200000 100000\n", 2},
        // A group outside the mount's root is not below it.
        {"cgroup", "2:cpuacct,cpu:/other\n", 0}}},
  };
  for (const Tree& tree : trees) {
    CgroupTree t;
    t.mounts(tree.v1_root);
    for (const Step& step : tree.steps) {
      t.file(step.file, step.text);
      EXPECT_EQ(t.cpus(), step.cpus) << step.file << ": " << step.text;
    }
  }
}

}  // namespace
