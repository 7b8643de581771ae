#pragma once
// Our stand-ins for the private key of a store certificate: acquisition (the
// token may ask for its PIN), signing of a digest through the CNG way or the
// older CryptoAPI way, and release. The work underneath is OpenSSL's RSA
// PKCS#1 v1.5 over the digest the caller gives. CNG writes the signature
// big-endian; CryptoAPI writes it least significant byte first, as it does.
#include "platform/windows_tipos.hpp"

namespace plataforma::win {

BOOL CryptAcquireCertificatePrivateKey(PCC ctx, DWORD flags, void* parametros, ULONG_PTR* chave,
                                       DWORD* key_spec, BOOL* liberar);

SECURITY_STATUS NCryptSignHash(ULONG_PTR chave, void* info_padding, void* resumo, DWORD tam_resumo,
                               void* assinatura, DWORD tam_assinatura, DWORD* resultado, DWORD flags);
SECURITY_STATUS NCryptFreeObject(ULONG_PTR objeto);

BOOL CryptCreateHash(ULONG_PTR provedor, DWORD algoritmo, ULONG_PTR chave, DWORD flags, ULONG_PTR* hash);
BOOL CryptSetHashParam(ULONG_PTR hash, DWORD parametro, void* dados, DWORD flags);
BOOL CryptSignHashW(ULONG_PTR hash, DWORD key_spec, LPCWSTR descricao, DWORD flags, void* assinatura,
                    DWORD* tamanho);
BOOL CryptDestroyHash(ULONG_PTR hash);
BOOL CryptReleaseContext(ULONG_PTR provedor, DWORD flags);

}  // namespace plataforma::win
