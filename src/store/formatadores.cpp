/*
 * Converts amounts, dates and identifiers between fiscal text, plain values and Brazilian display
 * form. Amounts given as text meet in ler_numero_simples: valor_para_float first rewrites a comma
 * form into plain decimals, while fmt_valor_br passes its stripped text as it is. Dates are
 * matched against two digit patterns at the start of the text. Identifiers are tried by shape
 * first and by their digits afterwards, since dropping letters early would lose part of a CNPJ.
 */
#include "store/formatadores.hpp"

#include "base/identificadores.hpp"
#include "base/texto.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace nfse_core {

namespace txt = dorvalen::texto;

namespace {

bool digito(char c) { return c >= '0' && c <= '9'; }

// True when `s` opens with `padrao`, in which "9" stands for one ASCII digit
// and every other character for itself.
bool comeca_com_padrao(std::string_view s, std::string_view padrao) {
    if (s.size() < padrao.size()) return false;
    for (std::size_t i = 0; i < padrao.size(); ++i) {
        // Only the shape counts, so "2024-99-99" passes, and so does a text that goes on after the
        // pattern.
        if (padrao[i] == '9' ? !digito(s[i]) : s[i] != padrao[i]) return false;
    }
    return true;
}

// "(\d{4})-(\d{2})-(\d{2})" and "(\d{2})/(\d{2})/(\d{4})" at the start.
bool comeca_com_iso(std::string_view s) { return comeca_com_padrao(s, "9999-99-99"); }
bool comeca_com_br(std::string_view s) { return comeca_com_padrao(s, "99/99/9999"); }

}  // namespace

// The whole text is checked by hand before std::from_chars converts it, because from_chars refuses
// a leading "+", accepts "inf" and "nan", and stops quietly at the first character it cannot use.
std::optional<double> ler_numero_simples(std::string_view s) {
    std::size_t i = 0;
    bool negativo = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negativo = s[i] == '-';
        ++i;
    }
    const std::size_t ini_mantissa = i;
    std::size_t digitos_int = 0, digitos_frac = 0;
    while (i < s.size() && digito(s[i])) ++i, ++digitos_int;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && digito(s[i])) ++i, ++digitos_frac;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and the empty text
    // do not.
    if (digitos_int + digitos_frac == 0) return std::nullopt;
    const std::size_t fim_mantissa = i;
    long expoente = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_neg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            exp_neg = s[i] == '-';
            ++i;
        }
        // An exponent mark needs a digit, so "1e" and "1e+" are refused instead of being read as
        // 1.
        if (i >= s.size() || !digito(s[i])) return std::nullopt;
        while (i < s.size() && digito(s[i])) {
            // Further digits are consumed but not added once the value reaches 100000, so it stays
            // at or below 999999 and cannot overflow.
            if (expoente < 100000) expoente = expoente * 10 + (s[i] - '0');
            ++i;
        }
        if (exp_neg) expoente = -expoente;
    }
    if (i != s.size()) return std::nullopt;

    double v = 0;
    // Starts after the sign, which is applied again at the end.
    const auto r = std::from_chars(s.data() + ini_mantissa, s.data() + s.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Tell underflow (reads as zero) from overflow (not an amount) by the
        // decimal magnitude of the first significant digit.
        long magnitude = expoente;
        bool achou = false;
        long pos = static_cast<long>(digitos_int);
        // pos is the power of ten of the digit at k. For "123e400" the "1" has pos 2, giving
        // magnitude 402, an overflow; for "0.001e-400" the "1" has pos -3, giving -403, which
        // reads as zero.
        for (std::size_t k = ini_mantissa; k < fim_mantissa; ++k) {
            if (s[k] == '.') continue;
            --pos;
            if (s[k] != '0') {
                magnitude += pos;
                achou = true;
                break;
            }
        }
        if (!achou || magnitude < 0) return negativo ? -0.0 : 0.0;
        return std::nullopt;
    }
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return negativo ? -v : v;
}

std::optional<double> valor_para_float(TextoOpcional valor) {
    if (valor.texto().empty()) return std::nullopt;
    std::string t = txt::strip(valor.texto());
    // A comma marks the Brazilian form: "1.234,56" loses its points and becomes "1234.56". Without
    // one the points stay, so "1.234" is read as a decimal fraction. Two commas become two points,
    // which ler_numero_simples refuses.
    const bool tem_virgula = t.find(',') != std::string::npos;
    if (tem_virgula) {
        std::string sem_pontos;
        sem_pontos.reserve(t.size());
        const bool tem_ponto = t.find('.') != std::string::npos;
        for (char c : t) {
            if (tem_ponto && c == '.') continue;
            sem_pontos.push_back(c == ',' ? '.' : c);
        }
        t.swap(sem_pontos);
    }
    return ler_numero_simples(t);
}

std::optional<double> valor_para_float(double valor) {
    if (!std::isfinite(valor)) return std::nullopt;
    return valor;
}

std::optional<double> valor_para_float(std::optional<double> valor) {
    if (!valor) return std::nullopt;
    return valor_para_float(*valor);
}

std::optional<double> valor_para_float(std::nullopt_t) { return std::nullopt; }

std::string data_para_iso(TextoOpcional data) {
    if (data.texto().empty()) return {};
    const std::string t = txt::strip(data.texto());
    if (comeca_com_iso(t)) return t.substr(0, 10);
    // "10/05/2024 08:00" gives "2024-05-10"; whatever follows the tenth character is dropped.
    if (comeca_com_br(t)) return t.substr(6, 4) + "-" + t.substr(3, 2) + "-" + t.substr(0, 2);
    return {};
}

std::string fmt_data_br(TextoOpcional iso) {
    const std::string_view t = iso.texto();
    if (t.empty()) return {};
    // The text is not stripped first, so an ISO date after a leading space also comes back as it
    // is.
    if (!comeca_com_iso(t)) return std::string(t);
    std::string r;
    r.reserve(10);
    r.append(t.substr(8, 2)).append("/").append(t.substr(5, 2)).append("/").append(t.substr(0, 4));
    return r;
}

std::string fmt_valor_br(double num) {
    if (!std::isfinite(num)) return {};
    // Fixed form with two decimals, correctly rounded: the same digits as
    // printf "%.2f" in the C locale, whatever the process locale is.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, num, std::chars_format::fixed, 2);
    if (r.ec != std::errc()) return {};
    const std::string_view fixo(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t ini = 0;
    std::string out;
    out.reserve(fixo.size() + fixo.size() / 3 + 1);
    // The sign is set aside so that the grouping below counts digits only.
    if (fixo.front() == '-') {
        out.push_back('-');
        ini = 1;
    }
    const std::size_t ponto = fixo.find('.');
    const std::string_view inteiro = fixo.substr(ini, ponto - ini);
    for (std::size_t k = 0; k < inteiro.size(); ++k) {
        // A point goes in wherever a multiple of three digits remains: "1234567" gets one before
        // the "2" and one before the "5". The k > 0 test keeps "123" from starting with a point.
        if (k > 0 && (inteiro.size() - k) % 3 == 0) out.push_back('.');
        out.push_back(inteiro[k]);
    }
    out.push_back(',');
    out.append(fixo.substr(ponto + 1));
    return out;
}

std::string fmt_valor_br(std::optional<double> num) {
    if (!num) return {};
    return fmt_valor_br(*num);
}

std::string fmt_valor_br(TextoOpcional num) {
    if (!num.presente()) return {};
    // "1234.5" becomes "1.234,50", while "1.234,50" is not a plain number because of its comma and
    // is returned unchanged, so formatting twice does no harm.
    if (const auto v = ler_numero_simples(txt::strip(num.texto()))) return fmt_valor_br(*v);
    return std::string(num.texto());
}

std::string fmt_valor_br(std::nullopt_t) { return {}; }

std::string fmt_cnpj(TextoOpcional cnpj) {
    // The length test is needed because the shape check also recognises identifiers that are not
    // 14 characters long.
    if (const std::string id = dorvalen::IdFiscal::com_forma_valida(cnpj.texto()); id.size() == 14) {
        return dorvalen::mascarar_documento(id);
    }
    const std::string d = txt::so_digitos(cnpj.texto());
    if (d.size() != 14) return std::string(cnpj.texto());
    return dorvalen::mascarar_documento(d);
}

std::string fmt_cpf(TextoOpcional cpf) {
    const std::string d = txt::so_digitos(cpf.texto());
    if (d.size() != 11) return std::string(cpf.texto());
    return dorvalen::mascarar_documento(d);
}

std::string fmt_doc(TextoOpcional doc) {
    // The shape goes first because so_digitos would strip the letters of a CNPJ and leave fewer
    // than 14 digits.
    if (const std::string id = dorvalen::IdFiscal::com_forma_valida(doc.texto()); !id.empty()) {
        return dorvalen::mascarar_documento(id);
    }
    const std::string d = txt::so_digitos(doc.texto());
    if (d.size() == 14) return fmt_cnpj(d);
    if (d.size() == 11) return fmt_cpf(d);
    return std::string(doc.texto());
}

std::string doc_normalizado(TextoOpcional doc) { return dorvalen::documento_ou_digitos(doc.texto()); }

namespace {

bool alfanumerico(char c) { return digito(c) || (c >= 'A' && c <= 'Z'); }

// True for the empty text, so chave_normalizada returns an empty normalised key as it is.
bool so_alfanumericos(std::string_view s) {
    for (const char c : s) {
        if (!alfanumerico(c)) return false;
    }
    return true;
}

}  // namespace

std::string chave_normalizada(TextoOpcional chave) {
    std::string k = dorvalen::ChaveAcesso::normalizar(chave.texto());
    // The fallback takes its digits from the original text, not from k.
    return so_alfanumericos(k) ? k : txt::so_digitos(chave.texto());
}

std::string chave_nfse_normalizada(TextoOpcional chave) {
    std::string t = txt::strip(chave.texto());
    if (t.size() == 50) {
        // Upper case comes before the test, which refuses lower-case letters. When the test fails,
        // t is returned with its case untouched.
        std::string k = txt::maiusculas_ascii(t);
        if (so_alfanumericos(k)) return k;
    }
    return t;
}

}  // namespace nfse_core
