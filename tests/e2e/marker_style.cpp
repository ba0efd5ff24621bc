// A style plugin that leaves a mark when Qt loads it: the file named by
// RF_MARKER. Standing in for code a user names through QT_PLUGIN_PATH and
// QT_STYLE_OVERRIDE, to see whether a program honours them.
#include <QFile>
#include <QStyleFactory>
#include <QStylePlugin>

class MarkerStylePlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "marker_style.json")

public:
    QStyle* create(const QString& key) override {
        if (key.compare(QLatin1String("rfmarker"), Qt::CaseInsensitive) != 0) return nullptr;
        QFile marker(qEnvironmentVariable("RF_MARKER"));
        if (marker.open(QIODevice::WriteOnly)) marker.write("loaded\n");
        return QStyleFactory::create(QStringLiteral("Fusion"));
    }
};

#include "marker_style.moc"
