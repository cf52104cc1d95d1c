/*
 * Builds the two summary lines of one inspector tab from a metrics snapshot. summary_texts picks a
 * builder by the metric key, and any key it does not know falls to the workload builder. Each
 * builder joins labelled figures formatted by fixed() and integer() into a primary and a secondary
 * line. Both lines then pass through units_kept_whole before they are returned. Only the disk
 * builder uses the engine, reading its folder usages after the partition text is built.
 */
#include "inspector_summary.hpp"

#include <QRegularExpression>
#include <QStringList>

#include <vector>

#include "vyr/app/monitor_engine.hpp"
#include "vyr/app/text.hpp"

namespace vyr::app {

namespace {

// The separator is read as UTF-8, so multi-byte separators such as "•" survive the conversion.
QString join(const QStringList& parts, const char* sep) { return parts.join(QString::fromUtf8(sep)); }

// Each figure joined to the unit after it by a no-break space, so that a
// line shortened at a blank keeps or drops the two together.
QString units_kept_whole(QString text) {
    // The pattern is compiled once. "MB/s" comes before "MB" in the alternation, so "5 MB/s" is
    // kept whole. The lookahead refuses a unit that runs on into a letter, digit, underscore or
    // slash. A match also needs a digit right before the blank, as in "8.00 GB".
    static const QRegularExpression figure_and_unit(QStringLiteral("(\\d) (GB|MB/s|MB|GHz)(?![\\w/])"));
    // \1 and \2 put the digit and the unit back, so "1.25 GB" becomes "1.25", a no-break space,
    // then "GB". This edits the caller's copy taken by value.
    return text.replace(figure_and_unit, QStringLiteral("\\1\u00A0\\2"));
}

// The summary texts of each tab for one sample.
QStringList core_loads(const SystemMetricsSnapshot& snap) {
    QStringList cores;
    // Only the first eight cores are listed, numbered from 1: index 0 at 37.4 shows as "C1:%37",
    // with no decimals.
    for (std::size_t k = 0; k < snap.cpu_per_core.size() && k < 8; ++k)
        cores << QStringLiteral("C") + integer(static_cast<long long>(k) + 1) + QStringLiteral(":%") +
                     fixed(snap.cpu_per_core[k], 0);
    return cores;
}

std::pair<QString, QString> cpu_summary(const SystemMetricsSnapshot& snap) {
    QString cores_preview = join(core_loads(snap), "  ");
    // The ellipsis appears only when core_loads dropped some cores. With no cores at all, the line
    // ends right after its label.
    if (snap.cpu_per_core.size() > 8) cores_preview += QStringLiteral(" ...");
    // Dividing by 1000 turns MHz into GHz, so 2400 MHz shows as 2.40 with two decimals.
    return {QStringLiteral("Toplam İşlemci Yükü: %") + fixed(snap.cpu_percent, 1) + QStringLiteral("   |   Frekans: ") +
                fixed(snap.cpu_freq_mhz / 1000, 2) + QStringLiteral(" GHz   |   Çekirdek: ") +
                integer(snap.cpu_count_physical) + QStringLiteral(" Fiziksel / ") + integer(snap.cpu_count_logical) +
                QStringLiteral(" Mantıksal"),
            QStringLiteral("Çekirdek Dağılımı: ") + cores_preview};
}

std::pair<QString, QString> ram_summary(const SystemMetricsSnapshot& snap) {
    return {QStringLiteral("Kullanılan RAM: ") + fixed(snap.ram_used_gb, 2) + QStringLiteral(" GB / ") +
                fixed(snap.ram_total_gb, 2) + QStringLiteral(" GB (%") + fixed(snap.ram_percent, 1) +
                QStringLiteral(")   |   Kullanılabilir (Boş): ") + fixed(snap.ram_avail_gb, 2) + QStringLiteral(" GB"),
            QStringLiteral("Önbellek: ") + fixed(snap.ram_cached_gb, 2) +
                QStringLiteral(" GB — Aşağıda en çok bellek kullanan programlar sıralanmaktadır.")};
}

std::pair<QString, QString> swap_summary(const SystemMetricsSnapshot& snap) {
    return {QStringLiteral("Takas Belleği Kullanımı: ") + fixed(snap.swap_used_gb, 2) + QStringLiteral(" GB (") +
                fixed(snap.swap_used_mb, 0) + QStringLiteral(" MB) / ") + fixed(snap.swap_total_gb, 2) +
                QStringLiteral(" GB (%") + fixed(snap.swap_percent, 1) + QStringLiteral(")   |   Boş: ") +
                fixed(snap.swap_free_gb, 2) + QStringLiteral(" GB"),
            QStringLiteral("Toplam Giriş: ") + fixed(snap.swap_sin_mb, 0) + QStringLiteral(" MB  |  Çıkış: ") +
                fixed(snap.swap_sout_mb, 0) +
                QStringLiteral(" MB — Aşağıda takas belleğini kullanan işlemler sıralanmaktadır.")};
}

QString partitions_text(const SystemMetricsSnapshot& snap) {
    QStringList parts;
    // At most the first three partitions are shown, in the snapshot's order.
    for (std::size_t i = 0; i < snap.partitions.size() && i < 3; ++i) {
        const DiskPartitionInfo& part = snap.partitions[i];
        parts << qs(part.mountpoint) + QStringLiteral(" (") + qs(part.device) + QStringLiteral("): ") +
                     fixed(part.used_gb, 1) + QStringLiteral("/") + fixed(part.total_gb, 1) + QStringLiteral(" GB (%") +
                     fixed(part.percent, 1) + QStringLiteral(")");
    }
    return join(parts, "  •  ");
}

QString folders_text(const std::vector<FolderUsageInfo>& folders) {
    // An empty folder list is taken to mean the sizes are still being computed, so a waiting text
    // is shown instead of nothing.
    if (folders.empty()) return QStringLiteral("Klasör boyutları hesaplanıyor...");
    QStringList items;
    // At most the first four folders are shown, each as label and size text.
    for (std::size_t i = 0; i < folders.size() && i < 4; ++i)
        items << qs(folders[i].label) + QStringLiteral(": ") + qs(folders[i].size_str);
    return join(items, "  |  ");
}

// The folder list is asked for after the partitions are written out.
std::pair<QString, QString> disk_summary(const SystemMetricsSnapshot& snap, MonitorEngine* engine) {
    const QString parts_txt = partitions_text(snap);
    // The engine is dereferenced here, so it must not be null when the key is "disk".
    const QString folders_txt = folders_text(engine->get_folder_usages());
    return {QStringLiteral("Disk Doluluğu: %") + fixed(snap.disk_percent, 1) + QStringLiteral(" (") +
                fixed(snap.disk_used_gb, 1) + QStringLiteral(" / ") + fixed(snap.disk_total_gb, 1) +
                QStringLiteral(" GB, Boş: ") + fixed(snap.disk_free_gb, 1) + QStringLiteral(" GB)   |   Anlık Okuma: ") +
                fixed(snap.disk_read_mb_s, 2) + QStringLiteral(" MB/s  •  Yazma: ") + fixed(snap.disk_write_mb_s, 2) +
                QStringLiteral(" MB/s"),
            QStringLiteral("Bölümler: ") + parts_txt + QStringLiteral("\n") + QStringLiteral("Klasör Dağılımı: ") +
                folders_txt};
}

std::pair<QString, QString> workload_summary(const SystemMetricsSnapshot& snap) {
    return {QStringLiteral("Genel İş Yükü: %") + fixed(snap.overall_workload_percent, 1) + QStringLiteral(" (") +
                qs(snap.workload_label) + QStringLiteral(")   |   Çalışma Süresi: ") + qs(snap.uptime_str),
            QStringLiteral("Özet: CPU %") + fixed(snap.cpu_percent, 1) + QStringLiteral("  •  RAM %") +
                fixed(snap.ram_percent, 1) + QStringLiteral("  •  Takas %") + fixed(snap.swap_percent, 1) +
                QStringLiteral("  •  Disk %") + fixed(snap.disk_percent, 1)};
}

}  // namespace

std::pair<QString, QString> summary_texts(const QString& metric, const SystemMetricsSnapshot& snap,
                                          MonitorEngine* engine) {
    std::pair<QString, QString> texts;
    // The keys are compared exactly and case-sensitively, so "CPU" or an empty key gets the
    // workload texts.
    if (metric == QLatin1String("cpu"))
        texts = cpu_summary(snap);
    else if (metric == QLatin1String("ram"))
        texts = ram_summary(snap);
    else if (metric == QLatin1String("swap"))
        texts = swap_summary(snap);
    else if (metric == QLatin1String("disk"))
        texts = disk_summary(snap, engine);
    else
        texts = workload_summary(snap);
    // The no-break joining runs once here, after the choice, so every builder's figures are
    // treated alike.
    return {units_kept_whole(texts.first), units_kept_whole(texts.second)};
}

}  // namespace vyr::app
