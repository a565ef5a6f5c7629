// The update journal of an installation: one small text file in the download folder,
// DownTemp\Update.journal, naming the folder a run updates. It lets any later start of the
// updater, whatever its package and folder, undo or finish a run that ended without
// reporting (the process killed, the power lost), so no folder of the installation is left
// half-updated. Its format is documented in the README.
//
// A run writes it before the first installed file is moved aside, adds the folders it
// creates just before creating them, appends "replaced" once every new file is in place and
// on disk, and removes it when the run has finished. Nothing here shows anything: the
// operations report outcomes and the run decides what the user sees.
#pragma once

#include <string>
#include <vector>

#include "app/UpdateFiles.h"

struct JournalEntry {
    std::string target;   // relative to the target folder
    std::string backup;   // relative to the target folder: target + the run's start time
    bool hadOldFile = false;
};

struct JournalRecord {
    std::string targetDir;                // no trailing backslash
    std::vector<std::string> newFolders;  // relative, in the order the run created them
    std::vector<JournalEntry> entries;
    bool complete = false;  // the "end" line was read: no entry is missing
    bool replaced = false;  // every new file was in place and on disk
    int rejected = 0;       // lines ignored: malformed, or naming a path outside the folder
};

// The journal file of the installation whose download folder is given (with its trailing
// backslash). Its name does not depend on the package or on the folder updated.
std::string JournalPath(const std::string& downTemp);

// Reads a journal. False when it is missing or unreadable, or when its version or folder
// line is not what this program writes: then nothing in it can be trusted.
bool ReadJournal(const std::string& path, JournalRecord* record);

class UpdateJournal {
public:
    enum class Recovery {
        Nothing,        // no journal: nothing was interrupted
        Done,           // the interrupted run was undone or finished
        DoneDamaged,    // the same, but lines of the journal were ignored
        Unusable,       // not our journal, or its folder lies outside the installation
        RestoreFailed,  // an old file could not be put back; the journal stays
    };

    // Undoes (its end not recorded) or finishes (recorded) a run left in the download
    // folder's journal, then removes the journal. Its folder must be the installation (the
    // folder holding the download folder) or lie below it, outside the download folder.
    static Recovery Recover(const std::string& downTemp);

    // Describes the run in the download folder's journal before anything is moved: every
    // target below targetDir, its backup name and whether it exists now. False when that
    // cannot be written (nothing is then recorded).
    bool Begin(const std::string& downTemp, const char* targetDir, const UpdateFileEntry* targets,
               int count);
    // Records the folders (full paths, parents first) that the run is about to create
    // below the target folder, in one write. True without a journal begun; the target
    // folder and those above it are not recorded, and a rollback keeps them.
    bool RecordNewFolders(const std::vector<std::string>& folders);
    // Every copy finished: flushes the new files and their folders, then records
    // "replaced". False when that cannot be made durable. True without a journal begun.
    bool RecordReplaced(const UpdateFileEntry* targets, int count);
    // The backups may be deleted: "replaced" is on disk (or no journal was begun). When it
    // could be recorded but its folder not flushed, the backups and the journal stay, and
    // the next start deletes them.
    bool ReplacedOnDisk() const { return m_path.empty() || m_replacedOnDisk; }
    // The run has finished: removes the journal, unless an installed file is still under
    // its backup name without "replaced" recorded; the next start then puts it back.
    void End(const UpdateFileEntry* targets, int count);

    // The journal file of the run, empty before Begin.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    JournalRecord m_record;
    bool m_replacedOnDisk = false;
};
