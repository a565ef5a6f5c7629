#include "cab/cabinet.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cab/cabinet_set.h"
#include "cab/fdi_callbacks.h"
#include "cab/target_path.h"
#include "platform/win.h"

CCabinet* g_pCabinet = nullptr;
char g_szExtractDir[260];

namespace {

// The four attribute bits a file receives: read-only, hidden, system, archive.
constexpr uint16_t kKeptAttributes = 0x27;

} // namespace

CCabinet::CCabinet()
{
    g_szExtractDir[0] = 0;
}

CCabinet::~CCabinet() = default;

int CCabinet::Extract(const char* pszCabinet, const char* pszDestDir)
{
    g_pCabinet = this;
    m_erf = ERF{};
    m_strFailure.clear();
    m_decodeFailure = FDIDECODEFAILURE{};
    m_members.clear();
    if (std::strlen(pszDestDir) >= sizeof g_szExtractDir) {
        m_strFailure = "destination folder is too long";
        m_erf = ERF{FDIERROR_TARGET_FILE, 0, 1};
        return 0;
    }
    HFDI hfdi = FDICreate(FdiAlloc, FdiFree, FdiOpen, FdiRead, FdiWrite, FdiClose, FdiSeek, 1,
                          &m_erf);
    if (!hfdi)
        return 0;
    std::vector<char> path(pszCabinet, pszCabinet + std::strlen(pszCabinet) + 1);
    const intptr_t hf = FdiOpen(path.data(), win::_O_BINARY | win::_O_SEQUENTIAL, 0);
    if (hf == -1) {
        m_erf = ERF{FDIERROR_CABINET_NOT_FOUND, 0, 1};
        FDIDestroy(hfdi);
        return 0;
    }
    FDICABINETINFO info;
    const bool isCabinet = FDIIsCabinet(hfdi, hf, &info);
    FdiClose(hf);
    if (!isCabinet || info.hasprev) {
        if (isCabinet) {
            // Its files continue ones that begin in earlier cabinets: a part of a set only.
            m_strFailure = "not the first cabinet of its set";
            m_erf = ERF{FDIERROR_WRONG_CABINET, 0, 1};
        } else if (!m_erf.fError) {
            m_erf = ERF{FDIERROR_NOT_A_CABINET, 0, 1};
        }
        FDIDestroy(hfdi);
        return 0;
    }
    std::string name;
    SplitCabinetPath(pszCabinet, &m_strFolder, &name);
    m_members.assign(1, name);
    std::strcpy(g_szExtractDir, pszDestDir);
    const bool ok = RunPasses(hfdi);
    FDIDestroy(hfdi);
    return ok ? 1 : 0;
}

std::vector<std::string> CCabinet::SetMembers() const
{
    std::vector<std::string> paths;
    for (const std::string& name : m_members)
        paths.push_back(m_strFolder + name);
    return paths;
}

// Every cabinet of the set gets a pass of its own, first to last. A pass that follows a
// folder into the next cabinet also extracts the files that begin in the carried part of
// it there; the pass over that cabinet then meets them as fdintPARTIAL_FILE, and meets its
// empty files a second time, which are not written again.
bool CCabinet::RunPasses(HFDI hfdi)
{
    m_nextNamed.clear();
    m_offered.clear();
    for (m_nPass = 0; m_nPass < m_members.size(); ++m_nPass) {
        const std::string name = m_members[m_nPass];  // the list grows during the pass
        m_strRequested.clear();
        m_nReason = FDIERROR_NONE;
        m_bPassOpened = false;
        std::vector<char> cab(name.begin(), name.end());
        cab.push_back(0);
        std::vector<char> dir(m_strFolder.begin(), m_strFolder.end());
        dir.push_back(0);
        if (!FDICopy(hfdi, cab.data(), dir.data(), 0, FdiNotify, nullptr, nullptr)) {
            if (m_nReason != FDIERROR_NONE)
                m_erf = ERF{m_nReason, 0, 1};
            else if (!m_bPassOpened && m_strFailure.empty())
                m_strFailure = std::string(FDIErrorText(m_erf.erfOper)) + ": " + m_strFolder + name;
            if (m_erf.erfOper == FDIERROR_MDI_FAIL)
                FDIGetDecodeFailure(hfdi, &m_decodeFailure);
            return false;
        }
        if (m_nPass + 1 == m_members.size() && !m_nextNamed[m_nPass].empty()) {
            const std::string& next = m_nextNamed[m_nPass];
            if (!IsPlainMemberName(next.c_str())) {
                Refuse(FDIERROR_CORRUPT_CABINET, "the next cabinet's name is not a plain name: " + next);
                m_erf = ERF{m_nReason, 0, 1};
                return false;
            }
            m_members.push_back(next);
        }
    }
    return true;
}

intptr_t CCabinet::Refuse(int nReason, const std::string& text)
{
    m_nReason = nReason;
    m_strFailure = text;
    return -1;
}

intptr_t CCabinet::OnCabinetInfo(FDINOTIFICATION* p)
{
    size_t position = m_nPass;
    if (!m_strRequested.empty()) {
        // Opened by a switch, which checked its set identifier and index.
        position = m_nSwitchFrom + 1;
        m_members.resize(std::max(m_members.size(), position + 1));
        m_members[position] = m_strRequested;
        m_strRequested.clear();
    } else if (m_nPass == 0) {
        m_setID = p->setID;
        m_iFirst = p->iCabinet;
        m_bPassOpened = true;
    } else if (p->setID != m_setID || p->iCabinet != m_iFirst + int(m_nPass)) {
        return Refuse(FDIERROR_WRONG_CABINET, std::string(FDIErrorText(FDIERROR_WRONG_CABINET)) +
                                                  ": " + m_strFolder + m_members[m_nPass]);
    } else {
        m_bPassOpened = true;
    }
    m_nCurrent = position;
    m_nextNamed.resize(std::max(m_nextNamed.size(), position + 1));
    m_nextNamed[position] = p->psz1;
    intptr_t result = 0;
    m_CabinetInfo.Dispatch(p->psz1, p->psz2, p->psz3, p->setID, p->iCabinet, &result);
    return result;
}

// A file continued from an earlier cabinet, or lying in the carried part of a folder, was
// offered by the pass that followed its folder here; one that was not would be missing.
intptr_t CCabinet::OnPartialFile(FDINOTIFICATION* p)
{
    intptr_t result = 0;
    m_PartialFile.Dispatch(p->psz1, p->psz2, p->psz3, &result);
    if (result == -1)
        return result;
    const auto seen = m_offered.lower_bound({p->psz1, 0});
    if (seen == m_offered.end() || seen->first.first != p->psz1)
        return Refuse(FDIERROR_CORRUPT_CABINET,
                      std::string("cabinet set is damaged: no earlier cabinet holds the start of ") +
                          p->psz1);
    return result;
}

intptr_t CCabinet::OnCopyFile(FDINOTIFICATION* p)
{
    const auto [offered, first] = m_offered.try_emplace({p->psz1, m_nCurrent}, m_nPass);
    if (!first && offered->second != m_nPass)
        return 0;  // an empty file an earlier pass met here already
    m_strCreatedName = p->psz1;
    m_strCreated = TargetPath(g_szExtractDir, p->psz1);
    const std::string& target = m_strCreated;
    intptr_t handle = 0;
    int doDefault = 1;
    m_CopyFile.Dispatch(target.c_str(), p->cb, &handle, &doDefault);
    if (doDefault) {
        if (!win::IsKeptRelativePath(p->psz1)) {
            m_strFailure = std::string("unsafe file name in cabinet: ") + p->psz1;
            return -1;
        }
        CreatePathFolders(target.c_str());
        // Truncated, so that no tail of a longer file that stood there survives.
        std::vector<char> path(target.begin(), target.end());
        path.push_back(0);
        handle = FdiOpen(path.data(),
                         win::_O_BINARY | win::_O_CREAT | win::_O_TRUNC | win::_O_SEQUENTIAL |
                             win::_O_WRONLY,
                         win::_S_IREAD | win::_S_IWRITE);
        if (handle == -1)
            m_strFailure = "cannot open target file: " + target;
    }
    return handle;
}

// The reader reports a file continued across cabinets under its entry in the cabinet where
// it ends; its times and attributes go to the file created under the first entry's name,
// and an entry naming another file marks the set as damaged.
intptr_t CCabinet::OnCloseFileInfo(FDINOTIFICATION* p)
{
    if (m_strCreatedName != p->psz1)
        return Refuse(FDIERROR_CORRUPT_CABINET, "cabinet set is damaged: " + m_strCreatedName +
                                                    " goes on as " + p->psz1);
    const std::string& target = m_strCreated;
    int doDefault = 1;
    intptr_t result = 1;
    m_CloseFileInfo.Dispatch(target.c_str(), &p->hf, p->date, p->time, p->attribs, p->iFolder,
                             p, &doDefault, &result);
    if (doDefault) {
        FdiClose(p->hf);
        win::HANDLE h = win::CreateFileA(target.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                         win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING,
                                         win::FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != win::INVALID_HANDLE_VALUE) {
            win::FILETIME local, utc;
            if (win::DosDateTimeToFileTime(p->date, p->time, &local) &&
                win::LocalFileTimeToFileTime(&local, &utc))
                win::SetFileTime(h, &utc, nullptr, &utc);
            win::CloseHandle(h);
        }
        win::SetFileAttributesA(target.c_str(), p->attribs & kKeptAttributes);
    }
    return result;
}

// A next cabinet that cannot be opened would be asked for again and again: the second
// request (which carries the reason) is refused, naming the cabinet. A set member must lie
// beside the first cabinet under a plain name; a cabinet that needs a next one but names
// none is damaged.
intptr_t CCabinet::OnNextCabinet(FDINOTIFICATION* p)
{
    if (p->fdie == FDIERROR_NONE)
        m_nSwitchFrom = m_nCurrent;
    int reason = FDIERROR_NONE;
    std::string why;
    if (!p->psz1[0]) {
        reason = FDIERROR_CORRUPT_CABINET;
        why = "cabinet set is damaged: a file runs on past " + m_strFolder + m_members[m_nCurrent];
    } else if (!IsPlainMemberName(p->psz1)) {
        reason = FDIERROR_CORRUPT_CABINET;
        why = std::string("cabinet set is damaged: the next cabinet's name is not a plain name: ") +
              p->psz1;
    } else if (p->fdie != FDIERROR_NONE) {
        reason = p->fdie;
        why = std::string(FDIErrorText(p->fdie)) + ": " + p->psz3 + p->psz1;
    }
    intptr_t result = reason == FDIERROR_NONE ? 0 : -1;
    m_NextCabinet.Dispatch(p->psz1, p->psz2, p->psz3, &result);
    if (result == -1)
        return reason == FDIERROR_NONE ? -1 : Refuse(reason, why);
    m_strRequested = p->psz1;
    return result;
}

intptr_t FdiNotify(int fdint, FDINOTIFICATION* pfdin)
{
    CCabinet* cab = g_pCabinet;
    intptr_t result = 0;
    switch (fdint) {
    case fdintCABINET_INFO:
        return cab->OnCabinetInfo(pfdin);
    case fdintPARTIAL_FILE:
        return cab->OnPartialFile(pfdin);
    case fdintCOPY_FILE:
        return cab->OnCopyFile(pfdin);
    case fdintCLOSE_FILE_INFO:
        return cab->OnCloseFileInfo(pfdin);
    case fdintNEXT_CABINET:
        return cab->OnNextCabinet(pfdin);
    case fdintENUMERATE:
        cab->m_Enumerate.Dispatch(pfdin, &pfdin->iFolder, &result);
        return result;
    default:
        return 0;
    }
}
