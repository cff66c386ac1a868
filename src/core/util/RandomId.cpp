/*
 * Draws 32 random bits and zero-pads them in hex, so 255 becomes 000000ff.
 */
#include "util/RandomId.h"

#include <QRandomGenerator>

namespace velt {

QString random_hex_id() {
    const quint32 value = QRandomGenerator::system()->generate();
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

}  // namespace velt
