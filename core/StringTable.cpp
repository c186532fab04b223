/*
 * Holds every user-visible message in English and Korean in one constant table, and looks entries
 * up by id. GetStringEntry scans the table for an id and returns a view of one language's text.
 * LoadUiString picks the language from the session and copies the text out, while the header's
 * LoadResString always takes the English text as a format. The texts point at string literals, so
 * the returned views stay valid for the whole program.
 */
#include "core/StringTable.h"

#include "platform/Folders.h"

namespace core {

namespace {

// One message: its id and the same text in both languages. Where a text has placeholders (%s,
// %ld), both languages carry them in the same order, so one argument list fills either language.
struct Entry {
  unsigned id;
  const char16_t* english;
  const char16_t* korean;
};

// Ids run from 101 to 151 and each id appears once, so a lookup finds at most one entry. Texts
// with %s or %ld are formats that LoadResString fills. Entry 103, for example, takes two %s
// arguments: the needed space, then the free space.
constexpr Entry kTable[] = {
    {101, u"Mervo_Downloader Information(&A)...", u"Mervo_Downloader 정보(&A)..."},
    {102, u"Close the Program?", u"프로그램을 종료 하시겠습니까?"},
    {103, u"You need at least %s free space to proceed.\nFree Space: %s",
     u"최소 %s의 용량이 필요합니다.\n남은 용량 : %s"},
    {104, u"Currently you are not able to reach the server. (%ld)", u"서버에 연결할 수 없습니다. (%ld)"},
    {105, u"Invalid File List.", u"파일리스트가 유효하지 않습니다."},
    {106, u"Program is already ongoing.", u"이미 실행중입니다."},
    {107, u"Closing the program due to insufficient available memory.",
     u"가용 메모리가 부족하여 프로그램을 종료합니다."},
    {108, u"Insufficient free space in storage.", u"디스크에 여유 공간이 부족합니다."},
    {109, u"Stop checking and downloading?", u"파일체크 및 다운로드를 중지 하시겠습니까?"},
    {110, u"Download is ongoing. Force close?", u"다운로드 중입니다. 프로그램을 종료 하시겠습니까?"},
    {111, u"Invalid Folder.", u"잘못된 폴더입니다."},
    {112, u"Setup File was unable to start correctly. Please try again.",
     u"Setup File의 정상 실행이 확인되지 않았습니다. 다시 시도해 주세요."},
    {113, u"Failed to start Setup File. Please try again.", u"Setup File 실행이 실패하였습니다. 다시 시도해 주세요."},
    {114, u"Failed to add program to start menu.", u"시작메뉴 - 프로그램 추가에 실패하였습니다."},
    {115, u"Failed to create shortcut at desktop.", u"바탕화면 바로가기 생성에 실패하였습니다."},
    {116, u"Failed to proceed due to download directory creation fail.",
     u"설치 폴더 생성이 실패하여 더 이상 진행할 수 없습니다."},
    {117, u"Failed to process message due to insufficient available memory.",
     u"가용 메모리가 부족하여 메시지 처리를 할 수 없습니다."},
    {118, u"Failed to create file. (%ld)", u"파일을 생성할 수 없습니다. (%ld)"},
    {119, u"Due to the unstable network connection, downloading has stopped.\nPlease try again. (%ld)",
     u"네트웍 환경이 불안정하여 다운로드가 중지 되었습니다.\n다시 시도해 주세요. (%ld)"},
    {120, u"Failed to check file size.", u"파일 크기를 가져오는데 실패하였습니다."},
    {121, u"Failed to get file checksum.", u"파일 체크섬을 구하는데 실패하였습니다."},
    {122, u"Newly updated version is available.\nPlease download the new version on homepage.",
     u"업데이트된 버전이 존재합니다.\n홈페이지에서 다시 다운로드 해주세요."},
    {123, u"Previously used Download Folder is found.\n\n%s\n\nSelect the folder as Download Folder?",
     u"기존에 다운로드 받았던 경로가 있습니다.\n\n%s\n\n해당 경로를 기본 다운로드 경로로 지정 하시겠습니까?"},
    {124, u"Folder is not empty.\nPlease create another folder and try it again.",
     u"비어 있는 폴더가 아닙니다.\n폴더 생성 후 다운로드 진행해 주세요."},
    {125, u"An error occurred. Please try download later.",
     u"문제가 발생하여 다운로드를 진행할 수 없습니다. 다시 시도해 주세요."},
    {126, u"The downloaded file does not match the file list. Please try again later.",
     u"다운로드한 파일이 파일리스트와 일치하지 않습니다. 잠시 후 다시 시도해 주세요."},
    {127, u"The file list is not signed by the publisher.", u"파일리스트에 배포자의 서명이 없습니다."},
    {128, u"The file list has expired.", u"파일리스트의 유효 기간이 지났습니다."},
    {129, u"The file list is older than the one already accepted. Please try again later.",
     u"파일리스트가 이미 받은 것보다 오래되었습니다. 잠시 후 다시 시도해 주세요."},
    {130, u"MervoDownloader Information", u"MervoDownloader 정보"},
    {131, u"MervoDownloader, Version 1.0", u"MervoDownloader, 버전 1.0"},
    {132, u"OK", u"확인"},
    {133, u"Start", u"전송 시작"},
    {134, u"Pause", u"전송 중지"},
    {135, u"Launch", u"실행"},
    {136, u"Cancel", u"취소"},
    {137, u"Change Folder", u"경로 변경"},
    {138, u"Minimize", u"최소화"},
    {139, u"Close", u"닫기"},
    {140, u"Connecting to the server...", u"서버에 연결하는 중입니다..."},
    {141, u"File progress", u"파일 진행률"},
    {142, u"Total progress", u"전체 진행률"},
    {143,
     u"The drive %s is not available to this program. A network drive connected for your account is not "
     u"seen by programs run as administrator: please choose a folder on another drive.",
     u"이 프로그램에서 %s 드라이브를 사용할 수 없습니다. 사용자 계정에 연결된 네트워크 드라이브는 관리자 권한으로 "
     u"실행한 프로그램에서 보이지 않습니다. 다른 드라이브의 폴더를 선택해 주세요."},
    {144,
     u"The speed limit \"%s\" is not a rate. Give bytes a second, or a number with K, M or G, such as 500K, 2M "
     u"or 1.5M (0 for no limit).",
     u"속도 제한 \"%s\"은(는) 올바른 값이 아닙니다. 초당 바이트 수나 500K, 2M, 1.5M처럼 K, M, G를 붙인 숫자를 "
     u"입력해 주세요(0은 제한 없음)."},
    {145, u"Saving the download so that it resumes next time.", u"다음에 이어서 받을 수 있도록 다운로드를 저장하는 중입니다."},
    {146, u"%s is in use by another program.\nClose the game or the program that uses it, then try again. (%ld)",
     u"%s 파일을 다른 프로그램이 사용하고 있습니다.\n게임이나 이 파일을 사용하는 프로그램을 닫은 뒤 다시 시도해 주세요. (%ld)"},
    {147,
     u"This program is not allowed to write in %s.\nAllow it there (on Windows, in Windows Security's controlled folder "
     u"access), or choose another folder. (%ld)",
     u"이 프로그램은 %s 폴더에 쓸 수 없습니다.\n이 폴더에 쓰도록 허용하거나(Windows에서는 Windows 보안의 제어된 폴더 "
     u"액세스) 다른 폴더를 선택해 주세요. (%ld)"},
    {148, u"The server's certificate is not valid at this computer's date.\nCheck the computer's date and time, then try "
          u"again. (%ld)",
     u"서버 인증서가 이 컴퓨터의 날짜에 유효하지 않습니다.\n컴퓨터의 날짜와 시간을 확인한 뒤 다시 시도해 주세요. (%ld)"},
    {149,
     u"The server's certificate is for another name: the network may be redirecting this program.\nTry again later or "
     u"on another network. (%ld)",
     u"서버 인증서의 이름이 서버와 다릅니다. 네트워크가 이 프로그램의 연결을 다른 곳으로 돌리고 있을 수 있습니다.\n잠시 후 "
     u"또는 다른 네트워크에서 다시 시도해 주세요. (%ld)"},
    {150,
     u"The server answered with a web page instead of the file list.\nIf this network asks you to sign in (as in hotels "
     u"and airports), sign in to the network first, then try again.",
     u"서버가 파일리스트 대신 웹 페이지를 보냈습니다.\n호텔이나 공항처럼 로그인이 필요한 네트워크라면 먼저 네트워크에 로그인한 "
     u"뒤 다시 시도해 주세요."},
    {151, u"Another download is bringing files into this folder.\nWait until it ends, or choose another folder.",
     u"다른 다운로드가 이 폴더에 파일을 받고 있습니다.\n그 다운로드가 끝날 때까지 기다리거나 다른 폴더를 선택해 주세요."},
};

} // namespace

// A linear scan in table order, where the first matching id wins. An unknown id falls through to
// an empty view, so callers get empty text instead of an error.
std::u16string_view GetStringEntry(unsigned id, Language language) {
  for (const Entry& entry : kTable) {
    // The ternary picks one of the two literal pointers, which converts to the view. Any language
    // value other than Korean gets the English text.
    if (entry.id == id) return language == Language::Korean ? entry.korean : entry.english;
  }
  return {};
}

// The platform is asked on every call, and nothing is cached here.
Language UserInterfaceLanguage() {
  return platform::IsUserInterfaceKorean() ? Language::Korean : Language::English;
}

// Copies the view into an owned string, which is empty for an unknown id. Unlike LoadResString it
// does no formatting, so a "%%" would stay as written. None of the entries it serves (101, 130 to
// 142, 145) has a placeholder.
std::u16string LoadUiString(unsigned id) {
  return std::u16string(GetStringEntry(id, UserInterfaceLanguage()));
}

} // namespace core
