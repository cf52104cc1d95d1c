// The Linux platform's disks: the usage of a file system, the mounted
// partitions and the read and write counters over all disks.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../bytes_util.hpp"
#include "proc_text.hpp"
#include "system_error.hpp"
#include "vyr/engine/linux_platform.hpp"
#include "vyr/numfmt.hpp"

namespace vyr::engine {

DiskUsage LinuxPlatform::disk_usage(const std::string& path) {
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) != 0) raise_errno(errno, path);
    const std::uint64_t total = std::uint64_t(st.f_blocks) * st.f_frsize;
    const std::uint64_t avail_to_root = std::uint64_t(st.f_bfree) * st.f_frsize;
    const std::uint64_t avail_to_user = std::uint64_t(st.f_bavail) * st.f_frsize;
    // Raises through raise_errno, naming the path, when statvfs fails. The percent is used over
    // used plus what an unprivileged user may still take, so blocks reserved for root count in
    // neither. For example, 100 blocks with 20 free and 15 available give used 80 and a base of
    // 95.
    const std::uint64_t used = total - avail_to_root;
    const std::uint64_t total_user = used + avail_to_user;
    DiskUsage u;
    u.total = total;
    u.used = used;
    u.free = avail_to_user;
    u.percent = proc_text::usage_percent(static_cast<double>(used), static_cast<double>(total_user));
    return u;
}

std::string LinuxPlatform::root_fs_device() {
    // Under a fixture root there is no running root file system to match, so the answer is empty.
    if (!root_.empty()) return {};
    struct stat st{};
    if (::stat("/", &st) != 0) return {};
    const unsigned maj = major(st.st_dev), min = minor(st.st_dev);
    std::string found;
    std::string data;
    if (read_file("/proc/partitions", data) == 0) {
        const auto ls = bytes::lines(data);
        // The first two lines are skipped, and the search stops at the first row whose major and
        // minor numbers match those of "/".
        for (std::size_t i = 2; i < ls.size() && found.empty(); ++i) {
            const auto f = bytes::split(ls[i]);
            if (f.size() < 4) continue;
            const auto a = bytes::to_int(f[0]), b = bytes::to_int(f[1]);
            if (a && b && *a == maj && *b == min && !f[3].empty()) found = "/dev/" + std::string(f[3]);
        }
    }
    // The sysfs uevent file of the same device numbers is the second source, tried only when
    // /proc/partitions gave nothing.
    if (found.empty() &&
        read_file("/sys/dev/block/" + numfmt::integer(maj) + ":" + numfmt::integer(min) + "/uevent", data) == 0) {
        for (auto line : bytes::lines(data)) {
            if (line.substr(0, 8) == "DEVNAME=") {
                const auto name = bytes::strip(line).substr(8);
                if (!name.empty()) found = "/dev/" + std::string(name);
                break;
            }
        }
    }
    // A name is returned only if its device node exists, so a caller never gets a path it cannot
    // stat.
    if (found.empty() || ::stat(found.c_str(), &st) != 0) return {};
    return found;
}

std::vector<Partition> LinuxPlatform::disk_partitions(bool all) {
    const std::set<std::string> fstypes = proc_text::device_filesystems(read_required("/proc/filesystems"));
    std::string mounts_path = "/proc/self/mounts";
    // On the running system a regular /etc/mtab takes precedence over the kernel's mount list.
    if (root_.empty()) {
        struct stat st{};
        if (::stat("/etc/mtab", &st) == 0 && S_ISREG(st.st_mode)) mounts_path = "/etc/mtab";
    }
    const std::string data = read_required(mounts_path);
    std::vector<Partition> out;
    std::string rootfs;
    bool rootfs_done = false;
    for (auto raw : bytes::lines(data)) {
        const auto fields = proc_text::mount_fields(raw);
        if (!fields) continue;
        // Mounts of other file systems are passed over before anything else.
        if (!all && !fstypes.count(proc_text::unescape_mount_field((*fields)[2]))) continue;
        std::optional<Partition> line = proc_text::parse_mount_line(raw);
        Partition& part = *line;
        // A placeholder root device is replaced by the real one. The lookup runs at most once per
        // call and is shared by every such line.
        if (part.device == "/dev/root" || part.device == "rootfs") {
            if (!rootfs_done) {
                rootfs = root_fs_device();
                rootfs_done = true;
            }
            if (!rootfs.empty()) part.device = rootfs;
        }
        // Without `all`, a line is also dropped when it has no device or its parsed type is not a
        // device file system.
        if (!all && (part.device.empty() || !fstypes.count(part.fstype))) continue;
        out.push_back(std::move(part));
    }
    return out;
}

std::optional<IoTotals> LinuxPlatform::disk_io_counters() {
    const std::string data = read_required("/proc/diskstats");
    const std::vector<proc_text::DiskCounters> devices = proc_text::parse_diskstats(data);
    std::lock_guard<std::mutex> lock(io_mutex_);
    // The list of whole disks is rebuilt only when the device names or their order differ from the
    // last call. Otherwise the cached flags are reused.
    if (!std::equal(devices.begin(), devices.end(), io_devices_.begin(), io_devices_.end(),
                    [](const auto& d, const std::string& name) { return d.name == name; })) {
        io_devices_.clear();
        io_disks_.clear();
        std::string block = root_ + "/sys/block/";
        const std::size_t base = block.size();
        for (const auto& d : devices) {
            block.resize(base);
            block.append(d.name);
            // A '/' in a device name is written as '!' under /sys/block, so "a/b" is looked up as
            // "a!b". Only names found there count as disks, which keeps partitions from being
            // added twice.
            std::replace(block.begin() + static_cast<std::ptrdiff_t>(base), block.end(), '/', '!');
            io_devices_.emplace_back(d.name);
            io_disks_.push_back(::access(block.c_str(), F_OK) == 0);
        }
    }
    std::map<std::string, DiskBytes> now;  // the disks
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (io_disks_[i]) now[io_devices_[i]] = {devices[i].read_bytes, devices[i].write_bytes};
    // Returns none when no listed device is a whole disk.
    if (now.empty()) return std::nullopt;

    // Counters that fall (a wrap or a reset of one disk) are carried on, so
    // totals only grow while the disk stays listed.
    if (io_seen_)
        for (auto it = io_carry_.begin(); it != io_carry_.end();)
            it = now.count(it->first) ? std::next(it) : io_carry_.erase(it);
    IoTotals t;
    for (const auto& [name, bytes] : now) {
        DiskBytes total = bytes;
        const auto old = io_seen_ ? io_last_.find(name) : io_last_.end();
        if (old != io_last_.end()) {
            DiskBytes& carry = io_carry_[name];
            // A fallen counter adds its previous value to the carry. For example, 1000 read bytes
            // followed by 50 give a carry of 1000 and a reported 1050.
            if (bytes.read < old->second.read) carry.read += old->second.read;
            if (bytes.write < old->second.write) carry.write += old->second.write;
            total.read += carry.read;
            total.write += carry.write;
        }
        t.read_bytes += total.read;
        t.write_bytes += total.write;
    }
    io_seen_ = true;
    io_last_ = std::move(now);
    return t;
}

// Linux has no system drive letter.
std::optional<std::string> LinuxPlatform::system_drive() { return std::nullopt; }

}  // namespace vyr::engine
