// DOS date/time and FILETIME conversion; setting times through CreateFileA handles.
#include "platform/filetime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/handles.h"
#include "platform/host.h"
#include "platform/hostfile.h"
#include "platform/path_call.h"

namespace win {
namespace {

// FILETIME counts 100-nanosecond intervals, so a second holds ten million ticks.
constexpr int64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Counts the year from March, so January and February belong to the year before and a leap day
    // falls at the very end of that year.
    year -= month <= 2;
    // Floor division into 400-year eras, so negative years also round down rather than toward
    // zero.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // Day of the March-based year: March gives 0 and January gives 306. For 2000-03-01 the year is
    // 2000, the era is 5 and yearOfEra is 0. That makes dayOfYear (2)/5 + 1 - 1 = 0.
    unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era holds 146097 days. Subtracting 719468 moves the origin to 1970-01-01: for 2000-03-01
    // this gives 5*146097 - 719468 = 11017. That matches 10957 days for 1970 to 1999 plus 31 plus
    // 29.
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// month must be 1 to 12, because it indexes the table directly; DosDateTimeToFileTime checks it
// before calling.
unsigned DaysInMonth(unsigned year, unsigned month) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

int64_t Ticks(const FILETIME& time) {
    // Joins the two 32-bit halves into one tick count.
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

FILETIME FromTicks(int64_t ticks) {
    // Going through unsigned makes a negative tick count wrap to its two's-complement bits instead
    // of being undefined when shifted.
    uint64_t value = static_cast<uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

}  // namespace

namespace detail {

FILETIME FileTimeFromTimespec(const struct timespec& time) {
    // Sub-tick nanoseconds are dropped. For example, tv_sec 0 becomes 11644473600 * 10^7 ticks.
    return FromTicks((static_cast<int64_t>(time.tv_sec) + kEpochDifference) * kTicksPerSecond + time.tv_nsec / 100);
}

struct timespec TimespecFromFileTime(const FILETIME& time) {
    int64_t ticks = Ticks(time) - kEpochDifference * kTicksPerSecond;
    int64_t seconds = ticks / kTicksPerSecond;
    // Makes the split a floor: ticks of -1 first give seconds 0 and rest -1, then become seconds
    // -1 and rest 9999999, that is 999999900 ns.
    int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

}  // namespace detail

BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, FILETIME* fileTime) {
    // When faults::Enter reports true for this name, FALSE is returned with nothing else done.
    if (faults::Enter("DosDateTimeToFileTime")) return FALSE;
    // DOS date bits: day in 0-4, month in 5-8, years since 1980 in 9-15. For example, 0x5021
    // decodes to day 1, month 1 and year 1980 + 40 = 2020. Seconds are stored halved.
    unsigned day = fatDate & 0x1F, month = (fatDate >> 5) & 0x0F, year = 1980 + (fatDate >> 9);
    unsigned seconds2 = fatTime & 0x1F, minute = (fatTime >> 5) & 0x3F, hour = fatTime >> 11;
    // A halved second of 30 would be 60 seconds, so 29 is the highest. The day is checked against
    // the real month length, so February 29 passes only in leap years.
    if (month == 0 || month > 12 || day == 0 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        seconds2 > 29)
        return detail::FailWith(ERROR_INVALID_PARAMETER, FALSE);
    int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + seconds2 * 2;
    *fileTime = FromTicks((seconds + kEpochDifference) * kTicksPerSecond);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localTime, FILETIME* utcTime) {
    if (faults::Enter("LocalFileTimeToFileTime")) return FALSE;
    // The local time's fields are read as if they were UTC, and mktime then reads the same fields
    // in the host's zone to find the true UTC instant.
    struct timespec wall = detail::TimespecFromFileTime(*localTime);
    struct tm fields;
    if (!::gmtime_r(&wall.tv_sec, &fields)) return detail::FailWith(ERROR_INVALID_PARAMETER, FALSE);
    fields.tm_isdst = -1;  // the zone's rule for that date decides
    // mktime also returns -1 for a valid instant one second before 1970, so errno is cleared
    // first. A -1 result then counts as failure only when errno was set.
    errno = 0;
    time_t utc = ::mktime(&fields);
    if (utc == static_cast<time_t>(-1) && errno != 0) return detail::FailWith(ERROR_INVALID_PARAMETER, FALSE);
    *utcTime = detail::FileTimeFromTimespec(timespec{utc, wall.tv_nsec});
    return TRUE;
}

// The share mode, flags and template are ignored. GENERIC_WRITE alone opens write-only, with
// GENERIC_READ as well it opens read-write, and anything else opens read-only.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD, HANDLE) {
    detail::PathCall call("CreateFileA", path);
    if (!call) return INVALID_HANDLE_VALUE;
    const std::string& hostPath = call.Host();
    const host::Ops& ops = host::Get();
    bool write = access & GENERIC_WRITE;
    int flags = write ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    struct stat info;
    // Existence is checked before opening, so that CREATE_NEW and OPEN_EXISTING can report the
    // Windows error codes themselves.
    bool exists = ops.stat(hostPath.c_str(), &info) == 0;
    switch (disposition) {
        case CREATE_NEW:
            if (exists) return detail::FailWith(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
        case OPEN_ALWAYS: flags |= O_CREAT; break;
        // TRUNCATE_EXISTING falls through so that it also requires the file to exist.
        case TRUNCATE_EXISTING: flags |= O_TRUNC; [[fallthrough]];
        case OPEN_EXISTING:
            if (!exists) return detail::FailWith(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
            break;
        default: return detail::FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    // A folder is always refused. A read-only file is refused when written or truncated. For
    // example, TRUNCATE_EXISTING with GENERIC_READ only carries O_TRUNC and is refused, while
    // OPEN_EXISTING for reading is allowed.
    if (exists && (S_ISDIR(info.st_mode) || ((write || (flags & O_TRUNC)) && detail::IsReadOnly(info))))
        return detail::FailWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    int fd = ops.open(hostPath.c_str(), flags, 0666);
    if (fd < 0) return detail::FailWithErrno(INVALID_HANDLE_VALUE);
    // The handle owns the descriptor; releasing the handle closes it.
    return detail::RegisterHandle(std::make_unique<detail::OpenFile>(fd));
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    if (faults::Enter("SetFileTime")) return FALSE;
    detail::OpenFile* open = detail::LookupHandleAs<detail::OpenFile>(file);
    if (!open) return detail::FailWith(ERROR_INVALID_HANDLE, FALSE);
    // The creation time is ignored. UTIME_OMIT leaves a time untouched when its pointer is null.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (lastAccess) times[0] = detail::TimespecFromFileTime(*lastAccess);
    if (lastWrite) times[1] = detail::TimespecFromFileTime(*lastWrite);
    if (host::Get().futimens(open->fd, times) != 0) return detail::FailWithErrno(FALSE);
    return TRUE;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    if (faults::Enter("GetFileTime")) return FALSE;
    detail::OpenFile* open = detail::LookupHandleAs<detail::OpenFile>(file);
    if (!open) return detail::FailWith(ERROR_INVALID_HANDLE, FALSE);
    struct stat info;
    if (host::Get().fstat(open->fd, &info) != 0) return detail::FailWithErrno(FALSE);
    // The creation time is reported as the last write time.
    if (creation) *creation = detail::FileTimeFromTimespec(info.st_mtim);
    if (lastAccess) *lastAccess = detail::FileTimeFromTimespec(info.st_atim);
    if (lastWrite) *lastWrite = detail::FileTimeFromTimespec(info.st_mtim);
    return TRUE;
}

}  // namespace win
