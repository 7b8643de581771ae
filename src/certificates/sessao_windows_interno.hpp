#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "certificates/sessao_windows.hpp"

namespace certificado {

// The cause that Windows code `codigo` stands for in phase `fase`:
//   12007 nome_nao_resolvido, 12029 conexao_recusada,
//   12002 tempo_conexao while sending, else tempo_leitura,
//   12030 conexao_interrompida, or resposta_cortada while reading,
//   12152 conexao_interrompida, 12044 certificado_recusado,
//   12175 certificado_empresa (PIN cancelled, token removed, key refused),
//   8 resposta_grande; anything else conexao.
Causa _causa_windows(win::DWORD codigo, FaseWindows fase) noexcept;

// RFC 3986 split; throws ErroValor for a port that is not 0..65535.
PartesUrl _dividir_url(const std::string& url);

// A call's time limit as the store session uses it: the read limit in whole
// milliseconds (truncated), 60 s when it is not positive.
int _milissegundos(const Limite& timeout);

}  // namespace certificado
