#pragma once

// The pointer and matrix types that travel through queued connections between Core's threads
// and the pages. They are registered once, when Core is loaded; calling the function again
// does nothing.

#include "CoreExport.h"
#include "SensorRecords.h"

#include <QList>
#include <QMetaType>

#include <armadillo>

class SensorPlugin;

Q_DECLARE_METATYPE(QList<float>*)
Q_DECLARE_METATYPE(arma::Mat<float>*)
Q_DECLARE_METATYPE(arma::mat)
Q_DECLARE_METATYPE(QList<SensorLineData>*)

CORE_EXPORT void RegisterCoreMetaTypes();
