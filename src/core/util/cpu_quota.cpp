#include "util/cpu_quota.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vk::util {
namespace {

// The whole text of a small file, empty where it cannot be read.
std::string text_of(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool lists(std::string_view comma_list, std::string_view item) {
  for (std::string_view x : split(comma_list, ',')) {
    if (x == item) return true;
  }
  return false;
}

std::string_view trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\n\r") - first + 1);
}

// A whole number from 0, nothing around it.
bool number_of(std::string_view s, std::uint64_t& value) {
  s = trimmed(s);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// Mount info writes blanks and backslashes of a path in octal (\040).
std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The CPUs one group's quota allows, rounded up; 0 for none.
std::size_t quota_in(const std::string& dir, bool v2) {
  std::uint64_t quota = 0, period = 0;
  if (v2) {
    // "max 100000" or "<quota> <period>", in microseconds.
    const std::string text = text_of(dir + "/cpu.max");
    const std::vector<std::string_view> f = split(trimmed(text), ' ');
    if (f.size() != 2 || !number_of(f[0], quota) || !number_of(f[1], period)) return 0;
  } else if (!number_of(text_of(dir + "/cpu.cfs_quota_us"), quota) ||
             !number_of(text_of(dir + "/cpu.cfs_period_us"), period)) {
    return 0;  // "-1" for none
  }
  if (quota == 0 || period == 0) return 0;
  const std::uint64_t cpus = quota / period + (quota % period != 0);
  return cpus > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(cpus);
}

}  // namespace

std::size_t cgroup_cpus(const char* self_cgroup, const char* mountinfo) noexcept {
  try {
    struct Mount {
      std::string root, point;
    };
    // The v2 hierarchy, and the v1 one that holds the cpu controller.
    Mount v1, v2;
    const std::string mounts = text_of(mountinfo);
    for (std::string_view line : split(mounts, '\n')) {
      const std::size_t dash = line.find(" - ");
      if (dash == std::string_view::npos) continue;
      const std::vector<std::string_view> f = split(line.substr(0, dash), ' ');
      const std::vector<std::string_view> g = split(line.substr(dash + 3), ' ');
      if (f.size() < 5 || g.size() < 3) continue;
      Mount* const m = g[0] == "cgroup2"                        ? &v2
                       : g[0] == "cgroup" && lists(g[2], "cpu") ? &v1
                                                                : nullptr;
      if (m != nullptr && m->point.empty()) *m = {unescaped(f[3]), unescaped(f[4])};
    }
    std::size_t least = 0;
    const std::string groups = text_of(self_cgroup);
    for (std::string_view line : split(groups, '\n')) {
      // "<id>:<controllers>:<path>"; the v2 group has id 0 and no controllers.
      const std::size_t a = line.find(':');
      const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
      if (b == std::string_view::npos) continue;
      const std::string_view controllers = line.substr(a + 1, b - a - 1);
      const std::string path(line.substr(b + 1));
      const bool is_v2 = line.substr(0, a) == "0" && controllers.empty();
      const Mount& m = is_v2 ? v2 : v1;
      if (m.point.empty() || (!is_v2 && !lists(controllers, "cpu")) || path.empty() ||
          path[0] != '/') {
        continue;
      }
      // The group's folder below the mount, which shows the hierarchy from its root on.
      std::string below;
      if (m.root == "/") {
        below = path;
      } else if (path == m.root) {
        below = "/";
      } else if (path.starts_with(m.root + "/")) {
        below = path.substr(m.root.size());
      } else {
        continue;
      }
      // The group and every parent up to the mount: a parent's quota binds its children.
      std::string dir = below == "/" ? m.point : m.point + below;
      for (;;) {
        const std::size_t cpus = quota_in(dir, is_v2);
        if (cpus != 0 && (least == 0 || cpus < least)) least = cpus;
        if (dir.size() <= m.point.size()) break;
        const std::size_t slash = dir.rfind('/');
        dir.resize(slash == std::string::npos || slash < m.point.size() ? m.point.size() : slash);
      }
    }
    return least;
  } catch (...) {
    return 0;  // no memory to read them
  }
}

}  // namespace vk::util
