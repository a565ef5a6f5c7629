// CCabinet unpacks every file of a cabinet, and of the cabinets that continue it, into a
// destination folder, through the cabinet reader. Each notification of the reader is first
// offered to that type's handler list, then takes its default action.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cab/event_list.h"
#include "cab/fdi/fdi.h"

// Handler lists, by notification type; the arguments as each type passes them.
using CCabinetInfoEvents = CEventList<const char* /*psz1*/, const char* /*psz2*/,
                                      const char* /*psz3*/, uint16_t /*setID*/,
                                      uint16_t /*iCabinet*/, intptr_t* /*result*/>;
using CPartialFileEvents = CEventList<const char*, const char*, const char*, intptr_t* /*result*/>;
using CCopyFileEvents = CEventList<const char* /*target*/, int32_t /*cb*/, intptr_t* /*handle*/,
                                   int* /*doDefault*/>;
using CCloseFileInfoEvents =
    CEventList<const char* /*target*/, intptr_t* /*hf*/, uint16_t /*date*/, uint16_t /*time*/,
               uint16_t /*attribs*/, uint16_t /*iFolder*/, FDINOTIFICATION*, int* /*doDefault*/,
               intptr_t* /*result*/>;
using CNextCabinetEvents = CEventList<const char*, const char*, const char*, intptr_t* /*result*/>;
using CEnumerateEvents = CEventList<FDINOTIFICATION*, uint16_t* /*iFolder*/, intptr_t* /*result*/>;

class CCabinet {
public:
    CCabinet();
    virtual ~CCabinet();
    CCabinet(const CCabinet&) = delete;
    CCabinet& operator=(const CCabinet&) = delete;

    // Unpacks the cabinet at pszCabinet (the first of its set) and the cabinets that continue
    // it below pszDestDir (at most 259 characters; created as files need it). 1 when the
    // whole set was extracted, else 0 with the reason in Error() and, for the wrapper's own
    // refusals, FailureText(). A later member of a set is refused.
    int Extract(const char* pszCabinet, const char* pszDestDir);

    const ERF& Error() const { return m_erf; }
    // A description of a failure the wrapper itself detected (an unsafe name, a target that
    // cannot be opened, a damaged or incomplete set, a destination too long); empty otherwise.
    const std::string& FailureText() const { return m_strFailure; }
    // With Error() FDIERROR_MDI_FAIL: where decoding stopped and why.
    const FDIDECODEFAILURE& DecodeFailure() const { return m_decodeFailure; }
    // The paths of the cabinets the last Extract went through, first to last: each named by
    // the one before it, all of one set identifier, at consecutive positions.
    std::vector<std::string> SetMembers() const;

    CCabinetInfoEvents m_CabinetInfo;
    CPartialFileEvents m_PartialFile;
    CCopyFileEvents m_CopyFile;
    CCloseFileInfoEvents m_CloseFileInfo;
    CNextCabinetEvents m_NextCabinet;
    CEnumerateEvents m_Enumerate;

private:
    friend intptr_t FdiNotify(int fdint, FDINOTIFICATION* pfdin);
    intptr_t OnCabinetInfo(FDINOTIFICATION* pfdin);
    intptr_t OnPartialFile(FDINOTIFICATION* pfdin);
    intptr_t OnCopyFile(FDINOTIFICATION* pfdin);
    intptr_t OnCloseFileInfo(FDINOTIFICATION* pfdin);
    intptr_t OnNextCabinet(FDINOTIFICATION* pfdin);
    bool RunPasses(HFDI hfdi);
    intptr_t Refuse(int nReason, const std::string& text);

    ERF m_erf{};
    std::string m_strFailure;
    FDIDECODEFAILURE m_decodeFailure{};
    int m_nReason = FDIERROR_NONE;  // a refusal of the wrapper's that ended FDICopy

    // The walk over a set: one pass per cabinet, first to last. Positions count from the
    // cabinet Extract was given.
    std::string m_strFolder;                // the folder of the set's cabinets
    std::vector<std::string> m_members;     // the cabinets' names, by position
    std::vector<std::string> m_nextNamed;   // the next cabinet each one names
    std::string m_strRequested;             // asked for at fdintNEXT_CABINET, not yet opened
    uint16_t m_setID = 0;
    int m_iFirst = 0;                       // the first cabinet's index in the set
    size_t m_nPass = 0;                     // the pass, numbered by the cabinet it starts in
    size_t m_nCurrent = 0;                  // position of the cabinet being read
    size_t m_nSwitchFrom = 0;               // position of the cabinet a switch leaves
    bool m_bPassOpened = false;             // the pass's own cabinet was opened
    // Files offered with fdintCOPY_FILE: (name, position of the cabinet) -> the pass.
    std::map<std::pair<std::string, size_t>, size_t> m_offered;
    std::string m_strCreated;               // the target of the file in progress
    std::string m_strCreatedName;           // and its name in the cabinet
};

// The notification callback given to FDICopy; reaches the object through g_pCabinet.
intptr_t FdiNotify(int fdint, FDINOTIFICATION* pfdin);

extern CCabinet* g_pCabinet;
extern char g_szExtractDir[260];
