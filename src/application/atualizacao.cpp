/*
 * Rearranges a stamp by fixed character positions, needing 13 characters to reach the minutes.
 */
#include "application/atualizacao.hpp"

namespace aplicacao {

std::string quando_legivel(const std::string& q) {
    if (q.size() < 13) return q;
    return q.substr(6, 2) + "/" + q.substr(4, 2) + "/" + q.substr(0, 4) + " " + q.substr(9, 2) + ":" + q.substr(11, 2);
}

}  // namespace aplicacao
