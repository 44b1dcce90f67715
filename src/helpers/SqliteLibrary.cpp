// The engine's library, loaded at run time rather than linked, and its
// entry points bound once.

#include "helpers/SqliteEngine.h"

#include <QFile>

#include <dlfcn.h>

#include <array>
#include <mutex>

namespace {

// Entry points every engine must offer; a missing one stops start-up.
constexpr std::array<const char*, 87> RequiredEntryPoints = {
    "sqlite3_open", "sqlite3_open16", "sqlite3_close", "sqlite3_exec", "sqlite3_libversion",
    "sqlite3_errmsg", "sqlite3_errcode", "sqlite3_free", "sqlite3_get_table",
    "sqlite3_free_table", "sqlite3_complete", "sqlite3_last_insert_rowid", "sqlite3_interrupt",
    "sqlite3_busy_handler", "sqlite3_busy_timeout", "sqlite3_changes", "sqlite3_total_changes",
    "sqlite3_prepare", "sqlite3_prepare_v2", "sqlite3_prepare16", "sqlite3_prepare16_v2",
    "sqlite3_bind_blob", "sqlite3_bind_text", "sqlite3_bind_text16", "sqlite3_bind_double",
    "sqlite3_bind_int", "sqlite3_bind_int64", "sqlite3_bind_null", "sqlite3_clear_bindings",
    "sqlite3_bind_parameter_index", "sqlite3_bind_parameter_name",
    "sqlite3_bind_parameter_count", "sqlite3_column_count", "sqlite3_column_name",
    "sqlite3_column_name16", "sqlite3_column_decltype", "sqlite3_column_decltype16",
    "sqlite3_step", "sqlite3_data_count", "sqlite3_memory_used", "sqlite3_column_blob",
    "sqlite3_column_bytes", "sqlite3_column_bytes16", "sqlite3_column_double",
    "sqlite3_column_int", "sqlite3_column_text", "sqlite3_column_text16", "sqlite3_column_type",
    "sqlite3_column_int64", "sqlite3_finalize", "sqlite3_reset", "sqlite3_backup_init",
    "sqlite3_backup_step", "sqlite3_backup_finish", "sqlite3_backup_remaining",
    "sqlite3_backup_pagecount", "sqlite3_enable_shared_cache", "sqlite3_create_collation",
    "sqlite3_create_collation16", "sqlite3_create_function", "sqlite3_result_blob",
    "sqlite3_result_double", "sqlite3_result_error", "sqlite3_result_error16",
    "sqlite3_result_int", "sqlite3_result_int64", "sqlite3_result_null", "sqlite3_result_text",
    "sqlite3_result_text16", "sqlite3_result_text16be", "sqlite3_result_text16le",
    "sqlite3_result_value", "sqlite3_user_data", "sqlite3_aggregate_context",
    "sqlite3_value_blob", "sqlite3_value_bytes", "sqlite3_value_bytes16",
    "sqlite3_value_double", "sqlite3_value_int", "sqlite3_value_int64", "sqlite3_value_text",
    "sqlite3_value_text16", "sqlite3_value_text16be", "sqlite3_value_text16le",
    "sqlite3_value_type", "sqlite3_set_authorizer", "sqlite3_update_hook"};

template <typename T>
void Bind(void* lib, const char* name, T& fn)
{
    fn = reinterpret_cast<T>(dlsym(lib, name));
}

}  // namespace

TSqliteHelper::~TSqliteHelper()
{
    if (FLibrary)
        dlclose(FLibrary);
}

bool TSqliteHelper::IsLoaded() const { return FApi != nullptr; }

// Every statement opens a connection of its own, here and on each worker,
// and by default each one takes a block of 20 pages for its cache at once.
// Taken page by page as they are read instead, a connection costs what it
// reads. The engine takes this only before its first use in the process,
// so it is set once, by the first load (before any other thread runs).
static void ConfigureEngine(void* lib)
{
    static std::once_flag once;
    std::call_once(once, [lib] {
        using TConfig = int (*)(int, ...);
        if (const auto config = reinterpret_cast<TConfig>(dlsym(lib, "sqlite3_config"))) {
            constexpr int ConfigPageCache = 7;  // SQLITE_CONFIG_PAGECACHE: no buffer, no initial block
            config(ConfigPageCache, static_cast<void*>(nullptr), 0, 0);
        }
    });
}

bool TSqliteHelper::LoadSqliteLibrary(const QString& libraryPath)
{
    if (FApi)
        return true;
    FLibraryPath = libraryPath;
    // A full path is taken as it is; a bare name ("libsqlcipher.so.0") is
    // looked up where the system keeps its libraries; any other path lies in
    // the program folder.
    const QString full = libraryPath.startsWith(u'/') || !libraryPath.contains(u'/') ? libraryPath
                                                                                     : GetDatabasePath(libraryPath);
    void* lib = dlopen(QFile::encodeName(full).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    for (const char* name : RequiredEntryPoints) {
        if (!dlsym(lib, name)) {
            dlclose(lib);
            throw EAppError(QStringLiteral("数据库引擎缺少函数“%1”，请重新安装本软件。").arg(QLatin1String(name)));
        }
    }
    ConfigureEngine(lib);
    auto api = std::make_unique<TApi>();
    Bind(lib, "sqlite3_open", api->open);
    Bind(lib, "sqlite3_close", api->close);
    Bind(lib, "sqlite3_exec", api->exec);
    Bind(lib, "sqlite3_free", api->free);
    Bind(lib, "sqlite3_errmsg", api->errmsg);
    Bind(lib, "sqlite3_errcode", api->errcode);
    Bind(lib, "sqlite3_changes", api->changes);
    Bind(lib, "sqlite3_prepare16_v2", api->prepare16_v2);
    Bind(lib, "sqlite3_step", api->step);
    Bind(lib, "sqlite3_finalize", api->finalize);
    Bind(lib, "sqlite3_column_count", api->column_count);
    Bind(lib, "sqlite3_column_name16", api->column_name16);
    Bind(lib, "sqlite3_column_text", api->column_text);
    Bind(lib, "sqlite3_column_bytes", api->column_bytes);
    Bind(lib, "sqlite3_column_type", api->column_type);
    Bind(lib, "sqlite3_bind_text16", api->bind_text16);
    Bind(lib, "sqlite3_bind_int64", api->bind_int64);
    Bind(lib, "sqlite3_bind_null", api->bind_null);
    Bind(lib, "sqlite3_last_insert_rowid", api->last_insert_rowid);
    Bind(lib, "sqlite3_busy_timeout", api->busy_timeout);
    Bind(lib, "sqlite3_busy_handler", api->busy_handler);
    Bind(lib, "sqlite3_reset", api->reset);
    Bind(lib, "sqlite3_clear_bindings", api->clear_bindings);
    Bind(lib, "sqlite3_key", api->key);  // optional: an unkeyed engine lacks it
    Bind(lib, "sqlite3_backup_init", api->backup_init);
    Bind(lib, "sqlite3_backup_step", api->backup_step);
    Bind(lib, "sqlite3_backup_finish", api->backup_finish);
    Bind(lib, "sqlite3_open_v2", api->open_v2);  // optional
    Bind(lib, "sqlite3_libversion", api->libversion);
    FLibrary = lib;
    FApi = std::move(api);
    return true;
}

QString TSqliteHelper::EngineVersion() const
{
    return FApi && FApi->libversion ? QString::fromUtf8(FApi->libversion()) : QString();
}
