#include "Unit1.h"
#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int result;
    {
        TForm1 Form1;
        Form1.show();
        result = app.exec();
    } // destroying the window closes the connection
    return result;
}
