#include <QtTest>
class DesignDialogsTest : public QObject { Q_OBJECT };
QTEST_MAIN(DesignDialogsTest)
#include "design_dialogs_test.moc"
