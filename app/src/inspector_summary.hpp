// The inspector's summary texts: the two lines of each tab for one sample,
// as the window's summary box shows them.
#pragma once

#include <QString>

#include <utility>

#include "vyr/records.hpp"

namespace vyr::app {

class MonitorEngine;

// The primary and the secondary text of the tab of `metric` for `snap`:
// "cpu", "ram", "swap" and "disk" have texts of their own, any other key
// the workload's. Each figure is joined to its unit by a no-break space.
// Only the "disk" tab asks `engine` for anything: its folder list, after
// the partitions are written out.
std::pair<QString, QString> summary_texts(const QString& metric, const SystemMetricsSnapshot& snap,
                                          MonitorEngine* engine);

}  // namespace vyr::app
