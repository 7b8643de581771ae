/*
 * Supplies the vocabulary shared by the certificate, signing and WinHTTP calls: fixed-width
 * integer aliases, opaque handles, two plain structures and numeric constants. Nothing here runs
 * or owns memory; the pointers inside the structures belong to whoever filled them. Flags within a
 * group are separate bits to be joined with OR, while property, option and error numbers are
 * compared whole. Error numbers are unsigned DWORD values, but SECURITY_STATUS is a signed LONG,
 * so the two meet through a conversion.
 */
#pragma once
// The few Windows types, structures and numbers that the certificate code
// speaks, declared here with the widths and values that code relies on. Our
// stand-ins below implement the calls; nothing here comes from a platform SDK.
#include <cstddef>
#include <cstdint>

namespace plataforma::win {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BOOL = std::int32_t;
using LONG = std::int32_t;
using SECURITY_STATUS = LONG;
using LPCWSTR = const char16_t*;
using HCERTSTORE = void*;
using HINTERNET = void*;
using ULONG_PTR = std::uintptr_t;  // key, provider and hash handles

// The trailing underscore keeps these names clear of the TRUE and FALSE macros that Windows
// headers define.
inline constexpr BOOL TRUE_ = 1;
inline constexpr BOOL FALSE_ = 0;

// The certificate context: the caller reads the encoded certificate from it and
// hands the whole structure to the HTTPS layer as the client certificate.
struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    // Binary data that may contain zero bytes, so its end is known only from cbCertEncoded and not
    // from a terminator.
    const std::uint8_t* pbCertEncoded;
    DWORD cbCertEncoded;
    void* pCertInfo;
    void* hCertStore;
};
using PCC = const CERT_CONTEXT*;

// Padding information of a CNG PKCS#1 v1.5 signature: the hash's name.
struct PKCS1_INFO {
    // Points to UTF-16 text that the structure does not own; the text must outlive the signing
    // call that receives it.
    LPCWSTR pszAlgId;
};

// Certificate properties.
inline constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
inline constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
inline constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;
inline constexpr DWORD X509_ASN_ENCODING = 1;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;

// Key acquisition.
inline constexpr DWORD CRYPT_ACQUIRE_CACHE_FLAG = 0x1;
// Makes key acquisition fail instead of showing a prompt; it combines with a key choice by OR, for
// example 0x40 | 0x10000 = 0x10040.
inline constexpr DWORD CRYPT_ACQUIRE_SILENT_FLAG = 0x40;
inline constexpr DWORD CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG = 0x10000;
inline constexpr DWORD CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG = 0x20000;
inline constexpr DWORD CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG = 0x40000;
// Not a key slot like the two values below: it marks the acquired handle as a CNG key, so the
// signature has to go through the NCrypt functions rather than the older provider ones.
inline constexpr DWORD CERT_NCRYPT_KEY_SPEC = 0xFFFFFFFF;
inline constexpr DWORD AT_KEYEXCHANGE = 1;
inline constexpr DWORD AT_SIGNATURE = 2;

// Signing.
inline constexpr DWORD BCRYPT_PAD_PKCS1 = 2;
inline constexpr DWORD CALG_SHA1 = 0x8004;
inline constexpr DWORD CALG_SHA_256 = 0x800C;
inline constexpr DWORD HP_HASHVAL = 2;

// WinHTTP.
inline constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY = 4;
inline constexpr DWORD WINHTTP_OPTION_CLIENT_CERT_CONTEXT = 47;
inline constexpr DWORD WINHTTP_OPTION_SECURE_PROTOCOLS = 84;
inline constexpr DWORD WINHTTP_OPTION_DECOMPRESSION = 118;
// The protocol option takes a mask, so allowing both versions is 0x800 | 0x2000 = 0x2800.
inline constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 = 0x800;
inline constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 = 0x2000;
inline constexpr DWORD WINHTTP_DECOMPRESSION_FLAG_GZIP = 1;
inline constexpr DWORD WINHTTP_DECOMPRESSION_FLAG_DEFLATE = 2;
inline constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000;
inline constexpr DWORD WINHTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD WINHTTP_QUERY_RAW_HEADERS_CRLF = 22;
// Modifier joined to a query number to get a DWORD instead of text: 19 | 0x20000000 = 0x20000013
// asks for the status code as a number.
inline constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER = 0x20000000;
// Given in place of a header length, it means the text ends at its zero terminator.
inline constexpr DWORD HEADERS_ZERO_TERMINATED = 0xFFFFFFFF;

// Windows error codes the stand-ins report.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
inline constexpr DWORD ERROR_WINHTTP_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
inline constexpr DWORD ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_WINHTTP_INVALID_OPTION = 12009;
inline constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
inline constexpr DWORD ERROR_WINHTTP_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_WINHTTP_CONNECTION_ERROR = 12030;
inline constexpr DWORD ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED = 12044;
inline constexpr DWORD ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_WINHTTP_SECURE_FAILURE = 12175;
// From here on the top bit is set, so the same bits read as a signed LONG are negative: 0x80090016
// becomes -2146893802. A sign test works on SECURITY_STATUS but not on DWORD.
inline constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;
inline constexpr DWORD CRYPT_E_NO_KEY_PROPERTY = 0x8009200B;
inline constexpr DWORD NTE_BAD_HASH = 0x80090002;
inline constexpr DWORD NTE_BAD_LEN = 0x80090004;
inline constexpr DWORD NTE_BAD_ALGID = 0x80090008;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
inline constexpr DWORD NTE_PERM = 0x80090010;
inline constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
inline constexpr DWORD NTE_INVALID_HANDLE = 0x80090026;
inline constexpr DWORD NTE_INVALID_PARAMETER = 0x80090027;
inline constexpr DWORD NTE_BUFFER_TOO_SMALL = 0x80090028;
inline constexpr DWORD NTE_NOT_SUPPORTED = 0x80090029;
inline constexpr DWORD SCARD_E_NO_SMARTCARD = 0x8010000C;
inline constexpr DWORD SCARD_W_REMOVED_CARD = 0x80100069;
inline constexpr DWORD SCARD_W_CANCELLED_BY_USER = 0x8010006E;

}  // namespace plataforma::win
