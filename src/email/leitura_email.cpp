/*
 * Brings fiscal XML files from a mailbox into the store. A run reads the seen list, searches the
 * inbox from a start date, parses the messages it has not seen, walks their MIME parts and ZIP
 * attachments, and writes the XMLs that look fiscal to a month folder. The files then go to the
 * store one by one, and the ids of messages that met no error are added to the seen list last, so
 * an interrupted run reads them again. Found XMLs travel through a consumer callback, and one
 * inflation budget is shared by the archives of the whole run.
 */
#include "email/leitura_email.hpp"
#include "email/imap_interno.hpp"
#include "email/leitura_email_interno.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gmime/gmime.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zip.h>

#include "base/gravacao_atomica.hpp"
#include "base/texto.hpp"
#include "store/importacao.hpp"

namespace leitor_email {

namespace fs = std::filesystem;
namespace tx = dorvalen::texto;
using dorvalen::emitir;

namespace {

// Called by the constructor of Mensagem, so GMime is set up before the first parse, once per
// process even when threads race for it.
void iniciar_gmime() {
    static std::once_flag uma;
    std::call_once(uma, [] { g_mime_init(); });
}

// Only `s` is lowered: `suf` must be given in lower case already, or nothing matches.
bool termina_ci(std::string_view s, std::string_view suf) {
    return tx::termina_com(tx::minusculas_ascii(s), suf);
}

}  // namespace

// ---- recognition ----------------------------------------------------------------

bool _e_xml_fiscal(std::string_view dados) {
    // The markers are looked for in the first 200000 bytes; a character cut in two at that edge is
    // dropped by the bounds test below.
    const std::string_view cabeca = dados.substr(0, std::min<std::size_t>(dados.size(), 200000));
    // Drop every invalid UTF-8 sequence, then lower the ASCII letters (the
    // markers are ASCII).
    std::string t;
    t.reserve(cabeca.size());
    std::size_t i = 0;
    while (i < cabeca.size()) {
        const unsigned char c = static_cast<unsigned char>(cabeca[i]);
        // The sequence length comes from the lead byte: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0xA9 fits no case and gives 0, which means invalid.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= cabeca.size();
        for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(cabeca[i + k]) >> 6) == 2;
        // The bit patterns alone would let overlong forms such as C0 AF through, so the whole
        // sequence is checked as well.
        if (ok && n > 1) ok = tx::utf8_valido(cabeca.substr(i, n));
        if (!ok) {
            // One byte is skipped, not the whole claimed sequence: in "<nf", C3, "e" the letter
            // after the bad byte is still read, and the marker comes out whole as "<nfe".
            ++i;
            continue;
        }
        t += tx::minusculas_ascii(cabeca.substr(i, n));
        i += n;
    }
    // Two of the markers carry no bracket, so without this test plain text that merely mentions
    // "nfse" would pass.
    if (t.find('<') == std::string::npos) return false;
    for (const char* m : {"<nfeproc", "<cteproc", "nfse", "compnfse", "<nfe"})
        if (t.find(m) != std::string::npos) return true;
    return false;
}

// Reduces a name chosen by the sender to one ASCII path component. Each run of other bytes becomes
// a single underscore: "C:\notas\nota fiscal (1).xml" gives "nota_fiscal_1_.xml". An empty name
// stays empty, while a name with nothing usable left, such as "..", becomes "anexo".
std::string _nome_seguro(std::string_view nome) {
    if (nome.empty()) return "";
    std::string s(nome);
    std::replace(s.begin(), s.end(), '\\', '/');
    if (const auto barra = s.rfind('/'); barra != std::string::npos) s = s.substr(barra + 1);
    // A drive prefix is still there at this point when no slash followed it, as in "C:nota.xml".
    if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) s = s.substr(2);
    std::string out;
    bool em_troca = false;
    for (char ch : s) {
        const bool bom = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                         ch == '.' || ch == '_' || ch == '-';
        if (bom) {
            out += ch;
            em_troca = false;
        } else if (!em_troca) {
            out += '_';
            em_troca = true;
        }
    }
    // Dots and underscores go from both ends, so the result is neither a hidden file nor a
    // reference to a parent folder.
    const auto ini = out.find_first_not_of("._");
    out = ini == std::string::npos ? "" : out.substr(ini, out.find_last_not_of("._") - ini + 1);
    // What is left is ASCII, so cutting by bytes cannot split a character.
    if (out.size() > 80) out.resize(80);
    return out.empty() ? "anexo" : out;
}

// Drops the last extension before cleaning the name, because the caller adds its own ending:
// "nota.v2.xml" gives "nota.v2". The dot must lie in the last path component and have something
// other than dots before it, so ".xml" is not emptied but becomes "xml".
std::string _radical_seguro(std::string_view nome) {
    std::string s(nome);
    const std::size_t barra = s.find_last_of("/\\");
    const std::size_t ini = barra == std::string::npos ? 0 : barra + 1;
    const std::size_t ponto = s.rfind('.');
    if (ponto != std::string::npos && ponto >= ini) {
        const std::string antes = s.substr(ini, ponto - ini);
        if (antes.find_first_not_of('.') != std::string::npos) s = s.substr(0, ponto);
    }
    return _nome_seguro(s);
}

// Gives 40 hex digits that serve as the identity of some content: to find repeated XMLs, to tell
// file names apart and to stand in for a missing Message-ID.
std::string sha1_hex(std::string_view dados) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(dados.data(), dados.size(), md, &n, EVP_sha1(), nullptr);
    return tx::hex(std::span<const unsigned char>(md, n));
}

// ---- ZIP ------------------------------------------------------------------------

namespace {

// Reads `n` bytes at `p` as a little-endian number: 2C 01 gives 0x012C, 300. It checks no bounds,
// so the caller must have proved that p + n lies within the data.
std::uint64_t le(std::string_view d, std::uint64_t p, int n) {
    std::uint64_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(d[p + static_cast<std::uint64_t>(k)]);
    return v;
}

// Compares by subtraction after testing `p`, so an offset near the top of 64 bits, as a ZIP64
// field may hold, cannot wrap around.
bool assinatura(std::string_view d, std::uint64_t p, std::string_view a) {
    return p <= d.size() && d.size() - p >= a.size() && d.substr(p, a.size()) == a;
}

}  // namespace

// Tells, for each central directory entry in its order there, whether its bytes in the archive
// overlap another entry's. It parses the directory itself and returns an empty list when the
// structure does not hold together; the caller then refuses no member on this ground.
std::vector<bool> _membros_sobrepostos(std::string_view d) {
    constexpr std::uint64_t MAX32 = 0xFFFFFFFF;
    if (d.size() < 22) return {};
    // The end record: the last signature within the final 64 KiB + 22 bytes.
    std::uint64_t fim_cd = d.size();
    const std::uint64_t inicio = d.size() > 65557 ? d.size() - 65557 : 0;
    // Searches backwards from the last place where a 22-byte end record fits. The test comes
    // before the decrement, so offset `inicio` itself is still tried and the unsigned counter ends
    // the loop without being used below zero.
    for (std::uint64_t p = d.size() - 22 + 1; p-- > inicio;) {
        if (assinatura(d, p, "PK\x05\x06")) {
            fim_cd = p;
            break;
        }
    }
    if (fim_cd == d.size()) return {};
    std::uint64_t total = le(d, fim_cd + 10, 2);
    std::uint64_t p = le(d, fim_cd + 16, 4);
    // A count or offset at its maximum means that the real value is in the ZIP64 end record. Its
    // locator is the 20 bytes just before the classic end record and holds that record's position
    // at byte 8.
    if ((total == 0xFFFF || p == MAX32) && fim_cd >= 20 && assinatura(d, fim_cd - 20, "PK\x06\x07")) {
        const std::uint64_t z = le(d, fim_cd - 20 + 8, 8);
        if (z > d.size() || d.size() - z < 56 || !assinatura(d, z, "PK\x06\x06")) return {};
        total = le(d, z + 32, 8);
        p = le(d, z + 48, 8);
    }
    // Each central entry is at least 46 bytes: a count past that is a lie.
    if (total > d.size() / 46) return {};
    struct Faixa {
        std::uint64_t ini, fim;
        std::size_t i;
    };
    std::vector<Faixa> faixas;
    for (std::size_t i = 0; i < total; ++i) {
        if (p > d.size() || d.size() - p < 46 || !assinatura(d, p, "PK\x01\x02")) return {};
        std::uint64_t comp = le(d, p + 20, 4);
        const std::uint64_t orig = le(d, p + 24, 4);
        const std::uint64_t n = le(d, p + 28, 2), e = le(d, p + 30, 2), c = le(d, p + 32, 2);
        std::uint64_t off = le(d, p + 42, 4);
        // `p` was shown to leave at least 46 bytes, so the subtraction cannot go below zero.
        // Passing this test also keeps the extra field read below inside the data.
        if (d.size() - p - 46 < n + e + c) return {};
        if (comp == MAX32 || orig == MAX32 || off == MAX32) {
            // The ZIP64 extra field holds, in order, the values that read 0xFFFFFFFF.
            for (std::uint64_t q = p + 46 + n, fim = q + e; q + 4 <= fim;) {
                const std::uint64_t id = le(d, q, 2), tam = le(d, q + 2, 2);
                // An extra field that claims more bytes than remain ends the walk, and the values
                // read so far stand.
                if (q + 4 + tam > fim) break;
                if (id == 1) {
                    std::uint64_t r = q + 4;
                    // Takes the next 8 bytes for a value that reads 0xFFFFFFFF and leaves other
                    // values alone. If the field is too short the value stays at the marker.
                    const auto proximo = [&](std::uint64_t& v) {
                        if (v != MAX32) return;
                        if (r + 8 > q + 4 + tam) return;
                        v = le(d, r, 8);
                        r += 8;
                    };
                    // The original size is not used later, but it has to be taken in its turn:
                    // when it and the offset are both marked, the first 8 bytes are the size and
                    // the next 8 the offset.
                    std::uint64_t o = orig;
                    proximo(o);
                    proximo(comp);
                    proximo(off);
                }
                q += 4 + tam;
            }
        }
        // Bounding both values by the data size also keeps the sum below from overflowing.
        if (off > d.size() || comp > d.size()) return {};
        std::uint64_t fim = off + 30 + comp;
        // Name and extra lengths are taken from the local header, since they may differ from the
        // central ones. With offset 0, 100 compressed bytes, a name of 8 and no extra field, the
        // range is 0 to 138.
        if (d.size() - off >= 30 && assinatura(d, off, "PK\x03\x04")) fim += le(d, off + 26, 2) + le(d, off + 28, 2);
        faixas.push_back({off, fim, i});
        p += 46 + n + e + c;
    }
    std::vector<bool> sobrepostos(faixas.size(), false);
    // Sorting loses the directory order, which is why each range carries its index `i`.
    std::sort(faixas.begin(), faixas.end(), [](const Faixa& a, const Faixa& b) { return a.ini < b.ini; });
    std::uint64_t maior_fim = 0;
    std::optional<std::size_t> dono;
    for (const Faixa& f : faixas) {
        // One pass compares each range with the one reaching furthest so far. For 0-100, 50-80 and
        // 90-120, the second and third are each marked together with the first, and the third then
        // takes over as `dono`. Ranges that merely touch do not overlap.
        if (dono && f.ini < maior_fim) {
            sobrepostos[f.i] = true;
            sobrepostos[*dono] = true;
        }
        if (!dono || f.fim > maior_fim) {
            maior_fim = f.fim;
            dono = f.i;
        }
    }
    return sobrepostos;
}

void _xmls_do_zip(const std::string& dados, const dorvalen::FuncaoLog& log, const Consumidor& c) {
    // A new budget for this call, shared with no other archive.
    OrcamentoZip orcamento;
    _xmls_do_zip(dados, log, c, orcamento);
}

void _xmls_do_zip(const std::string& dados, const dorvalen::FuncaoLog& log, const Consumidor& c,
                  OrcamentoZip& orcamento) {
    // Hands the XML members of an archive in memory to `c`, one at a time and in archive order.
    // Members that are refused or too large are logged and skipped; a read failure throws, after
    // the earlier members have already been delivered.
    zip_error_t erro;
    zip_error_init(&erro);
    // The 0 leaves the buffer with the caller: libzip neither copies nor frees it, so `dados` must
    // outlive the archive.
    zip_source_t* src = zip_source_buffer_create(dados.data(), dados.size(), 0, &erro);
    if (!src) {
        const std::string m = zip_error_strerror(&erro);
        zip_error_fini(&erro);
        throw std::runtime_error(m);
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &erro);
    if (!z) {
        const int cod = zip_error_code_zip(&erro);
        const std::string m = zip_error_strerror(&erro);
        // The archive takes over the source only when opening succeeds; on failure it is still
        // ours to free.
        zip_source_free(src);
        zip_error_fini(&erro);
        // Data that is not a readable ZIP counts as an attachment without XMLs, so the message
        // goes on. Other failures, such as lack of memory, are thrown.
        if (cod == ZIP_ER_NOZIP || cod == ZIP_ER_INCONS || cod == ZIP_ER_READ || cod == ZIP_ER_SEEK ||
            cod == ZIP_ER_EOF)
            return;
        throw std::runtime_error(m);
    }
    zip_error_fini(&erro);
    struct Fechar {
        zip_t* z;
        // Runs on exceptions too, including those thrown by the consumer. Discarding suits an
        // archive opened for reading, as there is nothing to write back.
        ~Fechar() { zip_discard(z); }
    } fechar{z};
    const std::vector<bool> sobrepostos = _membros_sobrepostos(dados);
    int recusados = 0;
    const zip_int64_t total = zip_get_num_entries(z, 0);
    // The limit counts entries of every kind, so folders and other files use it up as well.
    for (zip_int64_t i = 0; i < total && i < MAX_ZIP_MEMBROS; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0)
            throw std::runtime_error(zip_strerror(z));
        const std::string nome = st.name ? st.name : "";
        if (nome.empty() || nome.back() == '/' || !termina_ci(nome, ".xml")) continue;
        if (static_cast<std::size_t>(i) < sobrepostos.size() && sobrepostos[static_cast<std::size_t>(i)]) {
            ++recusados;
            continue;
        }
        const std::string grande = std::string(PREFIXO) + " " + nome + " ignorado (maior que 20 MB descompactado).";
        // A declared size over the limit saves inflating the member at all. The size may be absent
        // or wrong, so the bytes are counted again while reading.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > MAX_XML) {
            emitir(log, grande);
            continue;
        }
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        if (!f) throw std::runtime_error(nome + ": " + zip_strerror(z));
        std::string conteudo;
        char buf[65536];
        bool demais = false;
        bool sem_orcamento = false;
        for (;;) {
            const zip_int64_t n = zip_fread(f, buf, sizeof buf);
            if (n < 0) {
                const std::string m = nome + ": " + zip_file_strerror(f);
                zip_fclose(f);
                throw std::runtime_error(m);
            }
            if (n == 0) break;
            const auto lidos = static_cast<std::size_t>(n);
            // Tested before the subtraction, because the budgets are unsigned and would wrap.
            // Bytes of a member later dropped as too large stay spent, since the work of inflating
            // them was done.
            if (lidos > orcamento.mensagem || lidos > orcamento.execucao) {
                sem_orcamento = true;
                break;
            }
            orcamento.mensagem -= lidos;
            orcamento.execucao -= lidos;
            conteudo.append(buf, lidos);
            if (conteudo.size() > MAX_XML) {
                demais = true;
                break;
            }
        }
        zip_fclose(f);
        // A spent budget ends the whole archive, whereas a member that is too large is skipped on
        // its own. The partial content is delivered in neither case.
        if (sem_orcamento) {
            emitir(log, std::string(PREFIXO) + " " + nome + " e o resto do ZIP não foram lidos: limite de " +
                            "descompactação atingido (" +
                            std::to_string(MAX_INFLADO_MENSAGEM / (std::size_t{1024} * 1024)) + " MB por mensagem, " +
                            std::to_string(MAX_INFLADO_EXECUCAO / (std::size_t{1024} * 1024)) + " MB por execução).");
            break;
        }
        if (demais) {
            emitir(log, grande);
            continue;
        }
        c(nome, conteudo);
    }
    if (recusados > 0) {
        emitir(log, std::string(PREFIXO) + " " + std::to_string(recusados) +
                        " arquivo(s) do ZIP ignorado(s): os dados se sobrepõem aos de outro arquivo do mesmo ZIP.");
    }
}

// ---- MIME -----------------------------------------------------------------------

Mensagem::Mensagem(const std::string& bruto) {
    iniciar_gmime();
    GMimeStream* s = g_mime_stream_mem_new_with_buffer(bruto.data(), bruto.size());
    GMimeParser* p = g_mime_parser_new_with_stream(s);
    // The parser holds its own reference to the stream, so ours can go at once; the same goes for
    // the parser after the message is built.
    g_object_unref(s);
    GMimeMessage* m = g_mime_parser_construct_message(p, nullptr);
    g_object_unref(p);
    if (!m) throw std::runtime_error("mensagem ilegível");
    // The one reference held here is released by the destructor. When the constructor throws there
    // is no message to release.
    msg_ = m;
}

Mensagem::~Mensagem() {
    if (msg_) g_object_unref(static_cast<GMimeMessage*>(msg_));
}

// Returns the first Message-ID as it was sent, angle brackets included, or an empty text when
// there is none. Header names are compared without regard to case.
std::string Mensagem::message_id() const {
    GMimeHeaderList* hl = g_mime_object_get_header_list(GMIME_OBJECT(static_cast<GMimeMessage*>(msg_)));
    const int n = g_mime_header_list_get_count(hl);
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(hl, i);
        const char* nome = g_mime_header_get_name(h);
        if (!nome || tx::minusculas_ascii(nome) != "message-id") continue;
        const char* raw = g_mime_header_get_raw_value(h);
        std::string v = raw ? raw : "";
        // A long header may be folded over several lines; without the line breaks the same id
        // compares equal however it was folded.
        v.erase(std::remove_if(v.begin(), v.end(), [](char ch) { return ch == '\r' || ch == '\n'; }), v.end());
        return tx::strip(v);
    }
    return "";
}

// A message without a usable id gets one from its raw bytes, so the same bytes are recognised
// again in a later run.
std::string _id_mensagem(const Mensagem& msg, const std::string& bruto) {
    std::string id = msg.message_id();
    if (tx::em_branco(id)) return "sem-id:" + sha1_hex(bruto);
    return id;
}

namespace {

std::string corpo_decodificado(GMimePart* parte) {
    GMimeDataWrapper* w = g_mime_part_get_content(parte);
    if (!w) return "";
    const GMimeContentEncoding enc = g_mime_data_wrapper_get_encoding(w);
    GMimeStream* out = g_mime_stream_mem_new();
    // Base64 and quoted-printable are decoded by the wrapper. Content in another encoding is
    // copied as it is stored, after a reset because the stream may have been left at another
    // position.
    if (enc == GMIME_CONTENT_ENCODING_BASE64 || enc == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE) {
        g_mime_data_wrapper_write_to_stream(w, out);
    } else {
        GMimeStream* bruto = g_mime_data_wrapper_get_stream(w);
        g_mime_stream_reset(bruto);
        g_mime_stream_write_to_stream(bruto, out);
    }
    GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    // The byte array belongs to the stream, so it is copied before the stream is released.
    std::string r(reinterpret_cast<const char*>(a->data), a->len);
    g_object_unref(out);
    return r;
}

// Walks the MIME tree depth first, in message order, and goes into attached messages too, so an
// XML inside a forwarded e-mail is found. Leaves that are no candidates, are empty or exceed their
// size limit are passed over without a log line.
void andar(GMimeObject* obj, const dorvalen::FuncaoLog& log, const Consumidor& c, OrcamentoZip& orcamento) {
    if (!obj) return;
    if (GMIME_IS_MULTIPART(obj)) {
        GMimeMultipart* mp = GMIME_MULTIPART(obj);
        const int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i) andar(g_mime_multipart_get_part(mp, i), log, c, orcamento);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(obj)) {
        GMimeMessage* m = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        if (m) andar(g_mime_message_get_mime_part(m), log, c, orcamento);
        return;
    }
    if (!GMIME_IS_PART(obj)) return;
    GMimePart* parte = GMIME_PART(obj);
    const char* fn = g_mime_part_get_filename(parte);
    const std::string nome = tx::strip(fn ? fn : "");
    const std::string nome_min = tx::minusculas_ascii(nome);
    std::string tipo = "text/plain";
    if (GMimeContentType* ct = g_mime_object_get_content_type(obj)) {
        if (char* t = g_mime_content_type_get_mime_type(ct)) {
            tipo = tx::minusculas_ascii(t);
            g_free(t);
        }
    }
    const bool tipo_zip = tipo == "application/zip" || tipo == "application/x-zip-compressed";
    // The content type counts as XML only for a part without a name: "nota.txt" sent as text/xml
    // is not taken, an unnamed text/xml part is.
    const bool cand_xml = tx::termina_com(nome_min, ".xml") ||
                          (nome.empty() && (tipo == "application/xml" || tipo == "text/xml"));
    const bool cand_zip = tx::termina_com(nome_min, ".zip") || tipo_zip;
    if (!cand_xml && !cand_zip) return;
    const std::string dados = corpo_decodificado(parte);
    if (dados.empty()) return;
    // The XML reading wins when both fit: a part named "nota.xml" but typed application/zip goes
    // to the consumer unopened.
    if (!cand_xml) {
        if (dados.size() > MAX_ZIP) return;
        _xmls_do_zip(dados, log, c, orcamento);
        return;
    }
    if (dados.size() > MAX_XML) return;
    c(nome.empty() ? "anexo.xml" : nome, dados);
}

}  // namespace

// The budget belongs to the caller, so several archives in one message draw on the same amount.
void _anexos(const Mensagem& msg, const dorvalen::FuncaoLog& log, const Consumidor& c, OrcamentoZip& orcamento) {
    andar(g_mime_message_get_mime_part(static_cast<GMimeMessage*>(msg.gmime())), log, c, orcamento);
}

void _anexos(const Mensagem& msg, const dorvalen::FuncaoLog& log, const Consumidor& c) {
    OrcamentoZip orcamento;
    _anexos(msg, log, c, orcamento);
}

// ---- the fetch ------------------------------------------------------------------

namespace {

// The RFC822.SIZE of a FETCH answer for message `n`, or -1.
long long tamanho_de(const Resposta& r, const std::string& n) {
    for (const RespostaNaoMarcada& u : r.dados) {
        // The space before FETCH keeps message 7 from matching an answer about message 70.
        if (!tx::comeca_com(u.texto, "* " + n + " FETCH")) continue;
        const std::string m = tx::maiusculas_ascii(u.texto);
        const auto p = m.find("RFC822.SIZE ");
        if (p == std::string::npos) continue;
        // The marker is 12 characters long, so the digits start at p + 12: "RFC822.SIZE 5120)"
        // gives 5120. Should the text end with the digits, the length computed is huge and substr
        // stops at the end.
        return configuracao::inteiro(std::string(m.substr(p + 12, m.find_first_not_of("0123456789", p + 12) - p - 12)),
                                     -1);
    }
    return -1;
}

// The body literal of our FETCH among what came (other messages' updates
// may arrive unasked).
const std::string* corpo_de(const Resposta& r, const std::string& n) {
    for (const RespostaNaoMarcada& u : r.dados) {
        if (!tx::comeca_com(u.texto, "* " + n + " FETCH")) continue;
        for (const Literal& l : u.literais) {
            const std::string a = tx::maiusculas_ascii(tx::strip(l.antes));
            // The request says BODY.PEEK[], but servers answer with BODY[]. The pointer returned
            // points into `r` and is valid only as long as `r` is.
            if (tx::termina_com(a, "BODY[]")) return &l.dados;
        }
    }
    return nullptr;
}

}  // namespace

ResultadoBusca buscar_xmls(const ConfigImap& cfg, Dia desde, const fs::path& pasta_destino,
                           const std::set<std::string>& ja_vistos, const dorvalen::FuncaoLog& log,
                           std::size_t limite) {
    // A refused account, a failed connection or an inbox that does not open throws. Once the
    // message loop has begun, failures are logged and the result holds what was done so far.
    // `caminhos` and `id_do_caminho` run in parallel: the same index gives a file and its message.
    ResultadoBusca res;
    // Checked before the folder is created, so refused account data leaves nothing on disk.
    if (auto erro = _validar(cfg)) throw ErroValorImap(*erro);
    fs::create_directories(pasta_destino);
    std::set<std::string> hashes;
    std::set<std::string> novos_set;
    std::size_t escritos = 0;
    bool teto_avisado = false;
    ClienteImap srv = _conectar(cfg);
    // Holds a reference to the variable, so after a reconnection it closes the client in use at
    // the end.
    struct Fechar {
        ClienteImap& s;
        ~Fechar() { _fechar(s); }
    } fechar{srv};
    const Resposta ex = srv.comando("EXAMINE INBOX");
    if (ex.status != "OK") throw std::runtime_error("Não foi possível abrir a caixa de entrada (INBOX).");
    const Resposta busca = srv.comando("SEARCH SINCE " + _data_imap(desde.ano, desde.mes, desde.dia));
    if (busca.status != "OK") {
        emitir(log, std::string(PREFIXO) + " a busca na caixa de entrada foi recusada: " + busca.texto);
        return res;
    }
    std::vector<std::string> numeros;
    for (const RespostaNaoMarcada& u : busca.dados) {
        if (!tx::comeca_com(tx::maiusculas_ascii(u.texto), "* SEARCH")) continue;
        // Skips the 8 characters of "* SEARCH": from "* SEARCH 4 9 12" the numbers 4, 9 and 12 are
        // kept. An answer without numbers adds nothing.
        std::istringstream in(u.texto.substr(8));
        std::string n;
        while (in >> n)
            if (n.find_first_not_of("0123456789") == std::string::npos) numeros.push_back(n);
    }
    if (numeros.size() > limite) {
        emitir(log, std::string(PREFIXO) + " " + std::to_string(numeros.size()) + " mensagens no período; só as " +
                        std::to_string(limite) + " mais recentes foram lidas.");
        // Keeps the end of the list, where the higher message numbers stand: of five numbers with
        // a limit of two, the first three go.
        numeros.erase(numeros.begin(), numeros.end() - static_cast<std::ptrdiff_t>(limite));
    }
    OrcamentoZip orcamento;
    // An answer cut short at the client's bounds closed its connection: the
    // next message is read over a new one.
    const auto reabrir = [&]() -> bool {
        try {
            _fechar(srv);
            // A new connection has no mailbox selected, so EXAMINE has to follow before the next
            // FETCH.
            srv = _conectar(cfg);
            if (srv.comando("EXAMINE INBOX").status == "OK") return true;
        } catch (const std::exception& e) {
            emitir(log, std::string(PREFIXO) + " não foi possível reabrir a conexão: " + _traduz_erro(e, cfg) +
                            " As demais mensagens ficam para a próxima execução.");
            return false;
        }
        emitir(log, std::string(PREFIXO) + " não foi possível reabrir a caixa de entrada (INBOX); as demais "
                                           "mensagens ficam para a próxima execução.");
        return false;
    };
    for (const std::string& n : numeros) {
        // The share per message is refilled here, while `execucao` keeps falling through the run.
        orcamento.mensagem = MAX_INFLADO_MENSAGEM;
        try {
            const Resposta tam = srv.comando("FETCH " + n + " (RFC822.SIZE)");
            const long long t = tamanho_de(tam, n);
            // An unknown size is -1 and passes; the fetch is then held by the client's own bounds.
            if (t > static_cast<long long>(MAX_MENSAGEM)) {
                emitir(log, std::string(PREFIXO) + " mensagem " + n + " ignorada: maior que 100 MB.");
                continue;
            }
            const Resposta r = srv.comando("FETCH " + n + " (BODY.PEEK[])");
            if (r.status != "OK") {
                emitir(log, std::string(PREFIXO) + " mensagem " + n + " não pôde ser lida: " + r.status + " " +
                                r.texto);
                continue;
            }
            const std::string* bruto = corpo_de(r, n);
            // Leaves the message out of `novos`, so a later run tries it again.
            if (!bruto || bruto->empty()) continue;
            const Mensagem msg(*bruto);
            const std::string id = _id_mensagem(msg, *bruto);
            // Covers earlier runs and also two copies of one message in this run.
            if (ja_vistos.count(id) || novos_set.count(id)) continue;
            _anexos(
                msg, log,
                [&](const std::string& nome, const std::string& dados) {
                if (!_e_xml_fiscal(dados)) return;
                const std::string h = sha1_hex(dados);
                // The same XML is written once per run, and its path stays tied to the message
                // that brought it first.
                if (!hashes.insert(h).second) return;
                if (escritos + dados.size() > MAX_BYTES_EXECUCAO) {
                    if (!teto_avisado)
                        emitir(log, std::string(PREFIXO) + " limite de gravação desta execução atingido; o resto "
                                                           "fica para a próxima.");
                    teto_avisado = true;
                    // The exception leaves the attachment walk, so this message is not listed as
                    // new and comes up again next time. It ends in the general handler below, and
                    // the loop goes on: a smaller XML in a later message may still fit.
                    throw std::runtime_error("limite de gravação desta execução atingido");
                }
                // Ten digits of the hash keep different XMLs with the same attachment name apart:
                // "NFe 12.xml" becomes "NFe_12_", the digits and ".xml". The same name and content
                // in a later run give the same path.
                const fs::path p = pasta_destino / (_radical_seguro(nome) + "_" + h.substr(0, 10) + ".xml");
                // Never half a file under the name; the store keeps the
                // copy that matters (synced), so this one is not flushed.
                dorvalen::gravar_arquivo_atomico(p, dados, dorvalen::OpcoesGravacao::sem_sincronizar());
                escritos += dados.size();
                res.caminhos.push_back(p);
                res.id_do_caminho.push_back(id);
                },
                orcamento);
            // Reached only when the whole message was walked without an exception; a message
            // without XMLs counts as well, so it is not fetched again.
            res.novos.push_back(id);
            novos_set.insert(id);
        } catch (const ErroImap& e) {
            if (e.tipo == TipoErroImap::conexao_perdida) {
                emitir(log, std::string(PREFIXO) + " mensagem " + n + " ignorada: " + _traduz_erro(e, cfg) +
                                " As demais mensagens ficam para a próxima execução.");
                break;
            }
            emitir(log, std::string(PREFIXO) + " mensagem " + n + " ignorada: " + e.what());
            // An answer past the bounds costs this one message if a new connection can be had.
            // After a plain protocol failure the loop simply moves on.
            if (e.tipo == TipoErroImap::grande_demais && !reabrir()) break;
        } catch (const transporte_email::FalhaEmail& e) {
            // The exchange broke off (the connection is closed): what was not
            // read stays out of the seen list, for the next run.
            emitir(log, std::string(PREFIXO) + " mensagem " + n + " ignorada: " + _traduz_erro(e, cfg) +
                            " As demais mensagens ficam para a próxima execução.");
            break;
        } catch (const std::exception& e) {
            // A message that cannot be parsed, or a file that cannot be written, affects this
            // message alone.
            emitir(log, std::string(PREFIXO) + " mensagem " + n + " ignorada: " + e.what());
        }
    }
    return res;
}

// ---- the seen list --------------------------------------------------------------

namespace {

// A file that is missing, not valid UTF-8 or not a JSON array gives an empty list, so the import
// goes on as if nothing had been seen.
std::vector<std::string> ler_lista(const fs::path& arq) {
    std::vector<std::string> out;
    std::ifstream f(arq, std::ios::binary);
    if (!f) return out;
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string t = ss.str();
    if (!tx::utf8_valido(t)) return out;
    // With exceptions off, a syntax error gives a discarded value, which the array test turns
    // away.
    const nlohmann::json j = nlohmann::json::parse(t, nullptr, false);
    if (!j.is_array()) return out;
    // Entries that are not texts are kept in their JSON form, so the number 12 becomes "12".
    for (const auto& v : j) out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    return out;
}

}  // namespace

// Takes no lock; registrar_vistos reads the list again under its lock before adding to it.
std::vector<std::string> ler_vistos(const fs::path& pasta_dados) { return ler_lista(pasta_dados / "email_vistos.json"); }

void registrar_vistos(const fs::path& pasta_dados, const std::vector<std::string>& novos) {
    fs::create_directories(pasta_dados);
    const fs::path arq = pasta_dados / "email_vistos.json";
    // The lock has a file of its own, because a lock held on the list would not carry over to a
    // new file put in its place.
    const std::string trava = (pasta_dados / "email_vistos.json.lock").string();
    const int fl = ::open(trava.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fl < 0) throw std::runtime_error("não foi possível travar " + trava);
    struct Soltar {
        int fd;
        // Closing the descriptor releases the lock, on exceptions too. The lock file itself stays
        // in the folder.
        ~Soltar() { ::close(fd); }
    } soltar{fl};
    ::flock(fl, LOCK_EX);
    // Merge with what another process may have written since this run began.
    std::vector<std::string> lista = ler_lista(arq);
    std::set<std::string> ja(lista.begin(), lista.end());
    for (const std::string& id : novos)
        if (ja.insert(id).second) lista.push_back(id);
    // New ids are appended, so the oldest stand first and are dropped first: three entries over
    // the limit cost the first three.
    if (lista.size() > MAX_VISTOS) lista.erase(lista.begin(), lista.end() - MAX_VISTOS);
    std::string texto = "[";
    for (std::size_t i = 0; i < lista.size(); ++i) {
        if (i) texto += ", ";
        texto += nlohmann::json(lista[i]).dump(-1, ' ', true);
    }
    texto += "]";
    dorvalen::gravar_arquivo_atomico(arq, texto);
}

// ---- the run --------------------------------------------------------------------

int importar_do_email(const ConfigImap& cfg, nfse_core::Armazenamento& arm,
                      const std::vector<std::string>& empresas_docs, const fs::path& pasta_dados, double dias,
                      const dorvalen::FuncaoLog& log) {
    // A failed run and a run without new notes both give 0 here; the function called keeps them
    // apart.
    return importar_do_email_ou_falha(cfg, arm, empresas_docs, pasta_dados, dias, log).value_or(0);
}

std::optional<int> importar_na_pasta(const ConfigImap& cfg, const std::set<std::string>& empresas_docs,
                                     const fs::path& pasta_dados, const dorvalen::FuncaoLog& log) {
    // Opened outside the guarded part of the run: a store that fails to open throws to the caller,
    // while a later failure comes back as an empty result.
    nfse_core::Armazenamento arm(pasta_dados);
    return importar_do_email_ou_falha(cfg, arm, std::vector<std::string>(empresas_docs.begin(), empresas_docs.end()),
                                      pasta_dados, 40, log);
}

void passo_headless(const configuracao::ConfigSmtp& smtp, const std::set<std::string>& empresas_docs,
                    const std::string& pasta_dados, const dorvalen::FuncaoLog& log, const ContaImap& conta) {
    // The account is derived through `conta` on each call. The result is dropped, so a failed run
    // shows in the log alone.
    importar_na_pasta(conta(smtp), empresas_docs, pasta_dados, log);
}

std::optional<int> importar_do_email_ou_falha(const ConfigImap& cfg, nfse_core::Armazenamento& arm,
                                              const std::vector<std::string>& empresas_docs,
                                              const fs::path& pasta_dados, double dias,
                                              const dorvalen::FuncaoLog& log) {
    try {
        const std::vector<std::string> vistos = ler_vistos(pasta_dados);
        // Fractions are cut off and the window is at least one day: 0.5 gives 1, 7.9 gives 7.
        const long long n_dias = std::max<long long>(1, static_cast<long long>(dias));
        const std::time_t agora = std::time(nullptr);
        std::tm hoje{};
        ::localtime_r(&agora, &hoje);
        std::tm d = hoje;
        // The day may go below 1, and mktime carries it into earlier months: 5 March 2026 less 40
        // days is day -35, which becomes 24 January. Noon and an open daylight saving flag keep a
        // clock change from moving the date.
        d.tm_mday -= static_cast<int>(n_dias);
        d.tm_hour = 12;
        d.tm_isdst = -1;
        std::mktime(&d);
        char mes[16];
        std::strftime(mes, sizeof mes, "%Y-%m", &hoje);
        // The folder is named after the month of the run, such as "2026-03", whatever the date of
        // the messages.
        const fs::path pasta_mes = pasta_dados / "email_anexos" / mes;
        const std::set<std::string> ja(vistos.begin(), vistos.end());
        const ResultadoBusca b =
            buscar_xmls(cfg, Dia{d.tm_year + 1900, d.tm_mon + 1, d.tm_mday}, pasta_mes, ja, log);
        int importadas = 0;
        std::set<std::string> com_erro;
        // The store's per-call progress and summary lines would repeat for
        // every file; its error and notice lines (a copy kept) go through.
        const dorvalen::FuncaoLog log_erros = [&log](const std::string& l) {
            if (tx::comeca_com(l, "[erro]") || tx::comeca_com(l, "[aviso]")) emitir(log, l);
        };
        // One file at a time, so a store error keeps only its own message
        // out of the seen list.
        for (std::size_t i = 0; i < b.caminhos.size(); ++i) {
            const nfse_core::ResultadoImportacao r = nfse_core::importar_xmls(
                arm, {b.caminhos[i]}, empresas_docs, log_erros, {}, nfse_core::OrigemImportacao::email);
            importadas += r.importadas;
            // One bad file holds back its whole message. Notes imported from the message's other
            // files still count, and those files are offered to the store again in the next run.
            if (r.erros > 0) com_erro.insert(b.id_do_caminho[i]);
        }
        std::vector<std::string> novos;
        for (const std::string& id : b.novos)
            if (!com_erro.count(id)) novos.push_back(id);
        // Comes after the imports: if the process stops before this point, the messages are still
        // unseen and will be read again.
        if (!novos.empty()) registrar_vistos(pasta_dados, novos);
        emitir(log, std::string(PREFIXO) + " " + std::to_string(b.novos.size()) + " e-mail(s) novo(s), " +
                        std::to_string(b.caminhos.size()) + " XML(s), " + std::to_string(importadas) +
                        " nota(s) importada(s).");
        return importadas;
    } catch (const std::exception& e) {
        // With an empty account there is nothing to relate the error to, so its own text is
        // logged.
        const std::string texto = cfg.vazia() ? std::string(e.what()) : _traduz_erro(e, cfg);
        emitir(log, std::string(PREFIXO) + " falhou: " + texto);
        return std::nullopt;
    }
}

}  // namespace leitor_email
