#include "SensorRecords.h"

QString SensorLineData::ToString() const
{
    QString text = QString::number(time, 'f', 3);
    for (float v : values) {
        text += QLatin1Char(',');
        text += QString::number(double(v), 'f', 5);
    }
    text += QLatin1Char(',');
    text += QString::number(double(temperature), 'f', 5);
    text += QLatin1Char(',');
    return text;
}
