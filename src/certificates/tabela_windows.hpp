#pragma once
// The table of Windows functions the store-certificate code calls (crypt32,
// ncrypt, advapi32, winhttp), bound by library and name on first use and then
// shared by every thread; and the operating-system error that carries a
// Windows error code. A run that uses only A1 files never builds the table.
#include <cstdint>
#include <string>

#include "certificates/certificado.hpp"
#include "platform/windows_certificados.hpp"
#include "platform/windows_chaves.hpp"
#include "platform/windows_http.hpp"
#include "platform/windows_sistema.hpp"
#include "platform/windows_tipos.hpp"

namespace certificado {

namespace win = plataforma::win;

struct TabelaWindows {
    struct {
        decltype(&win::CertOpenSystemStoreW) CertOpenSystemStoreW;
        decltype(&win::CertCloseStore) CertCloseStore;
        decltype(&win::CertEnumCertificatesInStore) CertEnumCertificatesInStore;
        decltype(&win::CertDuplicateCertificateContext) CertDuplicateCertificateContext;
        decltype(&win::CertFreeCertificateContext) CertFreeCertificateContext;
        decltype(&win::CertGetCertificateContextProperty) CertGetCertificateContextProperty;
        decltype(&win::CryptAcquireCertificatePrivateKey) CryptAcquireCertificatePrivateKey;
    } c32;
    struct {
        decltype(&win::NCryptSignHash) NCryptSignHash;
        decltype(&win::NCryptFreeObject) NCryptFreeObject;
    } ncr;
    struct {
        decltype(&win::CryptCreateHash) CryptCreateHash;
        decltype(&win::CryptSetHashParam) CryptSetHashParam;
        decltype(&win::CryptSignHashW) CryptSignHashW;
        decltype(&win::CryptDestroyHash) CryptDestroyHash;
        decltype(&win::CryptReleaseContext) CryptReleaseContext;
    } adv;
    struct {
        decltype(&win::WinHttpOpen) WinHttpOpen;
        decltype(&win::WinHttpSetTimeouts) WinHttpSetTimeouts;
        decltype(&win::WinHttpSetOption) WinHttpSetOption;
        decltype(&win::WinHttpConnect) WinHttpConnect;
        decltype(&win::WinHttpOpenRequest) WinHttpOpenRequest;
        decltype(&win::WinHttpSendRequest) WinHttpSendRequest;
        decltype(&win::WinHttpReceiveResponse) WinHttpReceiveResponse;
        decltype(&win::WinHttpQueryHeaders) WinHttpQueryHeaders;
        decltype(&win::WinHttpQueryDataAvailable) WinHttpQueryDataAvailable;
        decltype(&win::WinHttpReadData) WinHttpReadData;
        decltype(&win::WinHttpCloseHandle) WinHttpCloseHandle;
    } wh;
    using CERT_CONTEXT = win::CERT_CONTEXT;
    using PCC = win::PCC;
    using PKCS1_INFO = win::PKCS1_INFO;

    // The calling thread's last Windows error as the latest call through the
    // table left it.
    win::DWORD ultimo_erro() const { return win::GetLastError(); }
};

// An operating-system error: a Portuguese message and the Windows error code.
// Caught as ErroSistema (never "file not found").
class ErroWindows : public ErroSistema {
public:
    ErroWindows(const std::string& mensagem, win::DWORD codigo);
    win::DWORD codigo_windows() const noexcept { return codigo_; }

private:
    win::DWORD codigo_;
};

}  // namespace certificado
