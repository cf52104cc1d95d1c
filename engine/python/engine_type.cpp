// SystemMonitorEngine as the runtime sees it: an object that holds the
// engine core, whose methods make the core's results into the runtime's
// records and let go of the GIL while the core reads the system.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "binding.hpp"
#include "vyr/engine/engine.hpp"
#include "vyr/numfmt.hpp"
#include "vyr/py_error.hpp"
#include "vyr/py_records.hpp"
#include "vyr/py_ref.hpp"

namespace vyr::engine_binding {

namespace {

using vyr::DiskPartitionInfo;
using vyr::FolderUsageInfo;
using vyr::ProcessEntry;
using vyr::SystemMetricsSnapshot;
namespace core = vyr::engine;
using Ref = py::Ref;

// The types the engine's results are made into, kept for the life of the
// process as the module's other objects are.
struct Types {
    py::RecordTypes* records = nullptr;
    PyObject* disk_usage = nullptr;  // the named tuple of a file system's usage
} types;

// The rows collect_processes keeps when no limit is given, and its line in help().
constexpr long long kDefaultRowLimit = 80;
const std::string kCollectDoc = "collect_processes(sort_by='workload', search_query='', group_by_app=False, limit=" +
                                numfmt::integer(kDefaultRowLimit) + ")";

// The record of `item`, made under the guard of its own stage: a record that
// cannot be made (an __init__ or an attribute setting that refuses its
// values) comes back empty, and is left out like a reading that failed. An
// exit request or an interrupt passes on.
template <typename R>
Ref guarded_record(const R& item, std::string_view stage) {
    Ref record;
    py::contain(kTrace, stage, [&] { record = types.records->build(item); });
    return record;
}

// A new list of the records of `items` that can be made, in their order.
template <typename R>
Ref guarded_records(const std::vector<R>& items, std::string_view stage) {
    Ref list = py::checked(PyList_New(0));
    for (const R& item : items)
        if (Ref record = guarded_record(item, stage)) py::check(PyList_Append(list.get(), record.get()));
    return list;
}

// --- the usage of a file system ------------------------------------------------

// The usage of a file system as the system library reports it: a named
// tuple (total, used, free, percent), not a name of the module.
void define_disk_usage() {
    Ref collections = py::checked(PyImport_ImportModule("collections"));
    Ref namedtuple = py::checked(PyObject_GetAttrString(collections.get(), "namedtuple"));
    Ref args = py::checked(Py_BuildValue("(s[ssss])", "sdiskusage", "total", "used", "free", "percent"));
    Ref kw = py::checked(Py_BuildValue("{ss}", "module", "engine"));
    types.disk_usage = py::checked(PyObject_Call(namedtuple.get(), args.get(), kw.get())).release();
}

Ref disk_usage_tuple(const core::DiskUsage& usage) {
    Ref total = py::checked(PyLong_FromUnsignedLongLong(usage.total));
    Ref used = py::checked(PyLong_FromUnsignedLongLong(usage.used));
    Ref free = py::checked(PyLong_FromUnsignedLongLong(usage.free));
    Ref percent = py::checked(PyFloat_FromDouble(usage.percent));
    PyObject* args[] = {total.get(), used.get(), free.get(), percent.get()};
    return py::checked(PyObject_Vectorcall(types.disk_usage, args, 4, nullptr));
}


struct EngineObject {
    PyObject_HEAD
    PyObject* dict;
    PyObject* weakrefs;
    // The core, shared with every call that is using it: an __init__ run
    // again makes a new one, and the one a call holds lives until it returns.
    std::shared_ptr<core::Engine> engine;
    PyObject* folder_records;  // the records of the last published scan
    std::size_t folder_generation;
};

EngineObject* as_engine(PyObject* self) { return reinterpret_cast<EngineObject*>(self); }

std::shared_ptr<core::Engine> engine_of(PyObject* self) {
    std::shared_ptr<core::Engine> e = as_engine(self)->engine;
    if (!e) py::raise(PyExc_RuntimeError, "SystemMonitorEngine.__init__() has not run");
    return e;
}

PyObject* engine_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    auto* o = as_engine(self);
    new (&o->engine) std::shared_ptr<core::Engine>();
    o->folder_records = nullptr;
    o->folder_generation = static_cast<std::size_t>(-1);
    return self;
}

int engine_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    return py::entry_status([&] {
        if (PyTuple_GET_SIZE(args) != 0 || (kwargs && PyDict_GET_SIZE(kwargs) != 0))
            py::raise(PyExc_TypeError, "SystemMonitorEngine() takes no arguments");
        Ref app_dir = py::checked(PyObject_GetAttrString(module_objects.module, "APP_DIR"));
        Ref app_text = py::checked(PyObject_Str(app_dir.get()));
        Ref app_bytes = py::checked(PyUnicode_EncodeFSDefault(app_text.get()));
        core::EngineOptions options;
        options.app_dir.assign(PyBytes_AS_STRING(app_bytes.get()),
                               static_cast<std::size_t>(PyBytes_GET_SIZE(app_bytes.get())));

        std::shared_ptr<core::Engine> created;
        core_call([&] { created = std::make_shared<core::Engine>(system_platform(), core::system_clock(), options); });
        auto* o = as_engine(self);
        o->engine = std::move(created);
        Py_CLEAR(o->folder_records);
        o->folder_generation = static_cast<std::size_t>(-1);
    });
}

int engine_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* o = as_engine(self);
    Py_VISIT(o->dict);
    Py_VISIT(o->folder_records);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int engine_clear(PyObject* self) {
    auto* o = as_engine(self);
    Py_CLEAR(o->dict);
    Py_CLEAR(o->folder_records);
    return 0;
}

void engine_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    auto* o = as_engine(self);
    if (o->weakrefs) PyObject_ClearWeakRefs(self);
    engine_clear(self);
    o->engine.~shared_ptr();
    type->tp_free(self);
    Py_DECREF(type);
}

// The records of the partitions, each made under a guard of its own; when
// none of them can be made, the record of the entry that stands in for an
// empty list, made without a guard, as the core makes that entry.
Ref partition_records(core::Engine& e, const std::vector<DiskPartitionInfo>& parts) {
    Ref list = guarded_records(parts, "partition record");
    if (PyList_GET_SIZE(list.get()) > 0) return list;
    core::PrimaryDisk disk;
    core_call([&] { disk = e.resolve_primary_disk(); });
    Ref entry = types.records->build(core::Engine::primary_disk_entry(disk));
    py::check(PyList_Append(list.get(), entry.get()));
    return list;
}

PyObject* engine_snapshot(PyObject* self, PyObject*) {
    return py::entry([&] {
        const auto e = engine_of(self);
        SystemMetricsSnapshot snap;
        core_call([&] { snap = e->get_system_snapshot(); });
        Ref partitions = partition_records(*e, snap.partitions);
        return types.records->build(snap, partitions.get());
    });
}

// The sort key as the engine compares it; a text that UTF-8 cannot carry is
// none of the keys, and sorts as the default does.
std::string sort_key_of(PyObject* sort_by) {
    std::string key = "workload";
    if (!sort_by || !PyUnicode_Check(sort_by)) return key;
    Py_ssize_t n = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(sort_by, &n)) return std::string(s, static_cast<std::size_t>(n));
    const py::Error error;
    if (!error.matches(PyExc_UnicodeEncodeError)) throw error;
    return key;
}

// The search as the process list applies it.
struct Search {
    core::SearchQuery query;
    // A search that no process passes: the test of each process against it
    // fails (a search that is not a text, such as bytes, is never found in a
    // process's name); the processes are still listed, and left out.
    bool finds_nothing = false;
};

// The search text stripped and lower-cased by the runtime's own methods of
// the object given. What that makes of an object other than a text (bytes
// strip and lower-case too) is an empty search when it is false, and else a
// search no process passes: a text holds nothing but text.
Search search_of(PyObject* search_query) {
    if (!search_query) return {};
    Ref stripped = py::checked(PyObject_CallMethod(search_query, "strip", nullptr));
    Ref lowered = py::checked(PyObject_CallMethod(stripped.get(), "lower", nullptr));
    if (!PyUnicode_Check(lowered.get())) {
        int truth = 1;
        py::contain(kTrace, "search text", [&] { truth = py::check(PyObject_IsTrue(lowered.get())); });
        return Search{{}, truth != 0};
    }
    Py_UCS4* wide = PyUnicode_AsUCS4Copy(lowered.get());
    if (!wide) throw py::Error();
    const auto query = core::SearchQuery::from_prepared(
        std::u32string_view(reinterpret_cast<char32_t*>(wide), static_cast<std::size_t>(PyUnicode_GET_LENGTH(lowered.get()))));
    PyMem_Free(wide);
    return Search{query, false};
}

// How many rows to keep, as a slice's end takes it: kDefaultRowLimit by
// default, all for None, saturated at the ends of the range.
long long row_limit_of(PyObject* limit) {
    if (limit == Py_None) return LLONG_MAX;
    if (!limit) return kDefaultRowLimit;
    if (!PyIndex_Check(limit))
        py::raise(PyExc_TypeError, "slice indices must be integers or None or have an __index__ method");
    Ref index = py::checked(PyNumber_Index(limit));
    int overflow = 0;
    const long long keep = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (overflow > 0) return LLONG_MAX;
    if (overflow < 0) return LLONG_MIN;
    if (keep == -1 && PyErr_Occurred()) throw py::Error();
    return keep;
}

// The record of each row, made as the listing's per-process guard runs:
// a row whose record cannot be made is left out like a process that cannot
// be read, and the others stay.
Ref guarded_record(const ProcessEntry& row) { return guarded_record(row, "process record"); }

// The process list: the records of the rows in the order of `sort_key`, left
// out where one cannot be made, cut to `keep` rows. A grouped list is made
// so as well, each group under a guard of its own.
Ref process_records(std::vector<ProcessEntry> rows, const std::string& sort_key, long long keep) {
    const std::vector<std::size_t> order = core::Engine::arrange_processes(rows, sort_key, LLONG_MAX);
    Ref list = py::checked(PyList_New(0));
    for (const std::size_t i : order) {
        if (keep >= 0 && PyList_GET_SIZE(list.get()) >= keep) break;
        if (Ref record = guarded_record(rows[i])) py::check(PyList_Append(list.get(), record.get()));
    }
    // A negative limit drops the last rows of those made.
    if (keep < 0) py::check(PyList_SetSlice(list.get(), std::max<Py_ssize_t>(0, PyList_GET_SIZE(list.get()) + keep),
                                            PyList_GET_SIZE(list.get()), nullptr));
    return list;
}

// The process list by program: only the rows whose records can be made take
// part in the groups, whose records are then made in the order of
// `sort_key`, a group that cannot be made left out as a row is.
Ref group_records(std::vector<ProcessEntry> rows, const std::string& sort_key, long long keep) {
    std::vector<ProcessEntry> members;
    members.reserve(rows.size());
    for (ProcessEntry& row : rows)
        if (guarded_record(row)) members.push_back(std::move(row));
    return process_records(core::Engine::group_processes(std::move(members)), sort_key, keep);
}

PyObject* engine_collect(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* sort_by = nullptr;
    PyObject* search_query = nullptr;
    PyObject* group_by_app = Py_False;
    PyObject* limit = nullptr;
    static const char* kwlist[] = {"sort_by", "search_query", "group_by_app", "limit", nullptr};
    return py::entry([&] {
        const auto e = engine_of(self);
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOOO:collect_processes", const_cast<char**>(kwlist),
                                         &sort_by, &search_query, &group_by_app, &limit))
            throw py::Error();
        const std::string sort_key = sort_key_of(sort_by);
        const Search search = search_of(search_query);
        const bool group = py::check(PyObject_IsTrue(group_by_app)) != 0;
        const long long keep = row_limit_of(limit);
        std::vector<ProcessEntry> rows;
        core_call([&] { rows = e->list_processes(search.query); });
        if (search.finds_nothing) rows.clear();
        return group ? group_records(std::move(rows), sort_key, keep) : process_records(std::move(rows), sort_key, keep);
    });
}

PyObject* engine_trigger(PyObject* self, PyObject*) {
    return py::entry([&] {
        const auto e = engine_of(self);
        core_call([&] { e->trigger_folder_scan_async(); });
        return Ref::borrow(Py_None);
    });
}

// The records of the last finished scan; the same objects until the next one.
PyObject* folder_records(PyObject* self) {
    const auto e = engine_of(self);
    auto* o = as_engine(self);
    std::vector<FolderUsageInfo> list;
    const std::size_t generation = e->get_folder_usages(list);
    if (!o->folder_records || generation != o->folder_generation) {
        // A folder whose record cannot be made is left out, as one that cannot be measured.
        Py_XSETREF(o->folder_records, guarded_records(list, "folder record").release());
        o->folder_generation = generation;
    }
    return o->folder_records;
}

PyObject* engine_folder_usages(PyObject* self, PyObject*) {
    return py::entry([&] {
        PyObject* records = folder_records(self);
        return py::checked(PyList_GetSlice(records, 0, PyList_GET_SIZE(records)));
    });
}

PyObject* engine_format_uptime(PyObject* self, PyObject*) {
    return py::entry([&] {
        const auto e = engine_of(self);
        std::string out;
        core_call([&] { out = e->format_uptime(); });
        return py::system_text(out);
    });
}

PyObject* engine_primary_disk(PyObject* self, PyObject*) {
    return py::entry([&] {
        const auto e = engine_of(self);
        core::PrimaryDisk disk;
        core_call([&] { disk = e->resolve_primary_disk(); });
        Ref usage = disk_usage_tuple(disk.usage);
        Ref mount = py::system_text(disk.mount);
        Ref device = py::system_text(disk.device);
        return py::checked(PyTuple_Pack(3, mount.get(), device.get(), usage.get()));
    });
}

PyObject* engine_get_partitions(PyObject* self, PyObject*) {
    return py::entry([&] {
        const auto e = engine_of(self);
        std::vector<DiskPartitionInfo> parts;
        core_call([&] { parts = e->get_partitions(); });
        return partition_records(*e, parts);
    });
}


PyObject* get_cpu_logical(PyObject* self, void*) {
    return py::entry([&] { return py::checked(PyLong_FromLong(engine_of(self)->cpu_count_logical())); });
}
PyObject* get_cpu_physical(PyObject* self, void*) {
    return py::entry([&] { return py::checked(PyLong_FromLong(engine_of(self)->cpu_count_physical())); });
}
PyObject* get_folder_list(PyObject* self, void*) {
    return py::entry([&] { return Ref::borrow(folder_records(self)); });
}
PyObject* get_last_scan(PyObject* self, void*) {
    return py::entry([&] { return py::checked(PyFloat_FromDouble(engine_of(self)->last_folder_scan())); });
}

PyMethodDef engine_methods[] = {
    {"get_system_snapshot", engine_snapshot, METH_NOARGS, "One full measurement of the machine."},
    {"collect_processes", VYR_METHOD(engine_collect), METH_VARARGS | METH_KEYWORDS, kCollectDoc.c_str()},
    {"trigger_folder_scan_async", engine_trigger, METH_NOARGS,
     "Starts a folder scan unless one started less than 45 seconds ago."},
    {"get_folder_usages", engine_folder_usages, METH_NOARGS, "The folders of the last finished scan."},
    {"_format_uptime", engine_format_uptime, METH_NOARGS, nullptr},
    {"_resolve_primary_disk", engine_primary_disk, METH_NOARGS,
     "_resolve_primary_disk() -> (mount point, device, usage)"},
    {"_get_partitions", engine_get_partitions, METH_NOARGS, nullptr},
    {"terminate_process", VYR_METHOD(terminate_process), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "terminate_process(pid, force=False, *, expected_name=None) -> (ok, message)"},
    {"_read_proc_swap_and_io", VYR_METHOD(read_proc_swap_and_io), METH_VARARGS | METH_KEYWORDS | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef engine_getset[] = {
    {"cpu_count_logical", get_cpu_logical, nullptr, nullptr, nullptr},
    {"cpu_count_physical", get_cpu_physical, nullptr, nullptr, nullptr},
    {"folder_usages", get_folder_list, nullptr, nullptr, nullptr},
    {"_last_folder_scan", get_last_scan, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef engine_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(EngineObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(EngineObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot engine_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(engine_new)},
    {Py_tp_init, reinterpret_cast<void*>(engine_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(engine_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(engine_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(engine_clear)},
    {Py_tp_methods, engine_methods},
    {Py_tp_getset, engine_getset},
    {Py_tp_members, engine_members},
    {Py_tp_doc, const_cast<char*>("The metrics engine: snapshots, the process list, the folder scan.")},
    {0, nullptr},
};

PyType_Spec engine_spec = {
    "engine.SystemMonitorEngine",
    sizeof(EngineObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    engine_slots,
};

}  // namespace

void define_records(PyObject* module) { types.records = new py::RecordTypes(py::RecordTypes::define_in(module)); }

void define_engine_type(PyObject* module) {
    define_disk_usage();
    Ref type = py::checked(PyType_FromSpec(&engine_spec));
    py::check(PyModule_AddObjectRef(module, "SystemMonitorEngine", type.get()));
}

}  // namespace vyr::engine_binding
