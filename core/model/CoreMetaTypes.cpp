#include "CoreMetaTypes.h"

#include "SensorPlugin.h"

#include <QByteArray>

#include <mutex>

void RegisterCoreMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<QList<float>*>("QList<float>*");
        // Signals name the matrix type with and without its namespace.
        qRegisterMetaType<arma::Mat<float>*>("arma::Mat<float>*");
        qRegisterMetaType<arma::Mat<float>*>("Mat<float>*");
        qRegisterMetaType<arma::mat>("mat");
        qRegisterMetaType<arma::mat>("arma::mat");
        qRegisterMetaType<arma::mat>("arma::Mat<double>");
        qRegisterMetaType<QList<SensorLineData>*>("QList<SensorLineData>*");
        qRegisterMetaType<SensorPlugin*>("SensorPlugin*");
        qRegisterMetaType<QByteArray*>("QByteArray*");
    });
}

// Registered when the library is loaded, before any thread or page can need them.
Q_CONSTRUCTOR_FUNCTION(RegisterCoreMetaTypes)
