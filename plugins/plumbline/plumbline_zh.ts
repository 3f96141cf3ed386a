<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Plumbline</name>
    <message>
        <source>Start</source>
        <translation>开始</translation>
    </message>
    <message>
        <source>Zero Test Start</source>
        <translation>零漂测试开始</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Zero Test Stop</source>
        <translation>零漂测试停止</translation>
    </message>
    <message>
        <source>Mark</source>
        <translation>标记</translation>
    </message>
    <message>
        <source>Zero Test Mark</source>
        <translation>零漂测试标记</translation>
    </message>
    <message>
        <source>Zero</source>
        <translation>零漂</translation>
    </message>
    <message>
        <source>Sensor not connected,please connect! </source>
        <translation>传感器未连接，请连接！</translation>
    </message>
    <message>
        <source>Zero mode already started! </source>
        <translation>零漂模式已启动！</translation>
    </message>
    <message>
        <source>Start failed, please check configuration and hardware again! </source>
        <translation>启动失败，请检查配置和硬件！</translation>
    </message>
    <message>
        <source>Zero mode already stopped! </source>
        <translation>零漂模式已停止！</translation>
    </message>
    <message>
        <source>Zero mode not started, please start zero mode! </source>
        <translation>零漂模式未启动，请先启动零漂模式！</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Zero mode start marking! </source>
        <translation>零漂模式开始标记！</translation>
    </message>
    <message>
        <source>Zero Mark has been completed! </source>
        <translation>零漂标记已完成！</translation>
    </message>
    <message>
        <source>Zero Mark has been stopped! </source>
        <translation>零漂标记已停止！</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>Zero shift test has been completed</source>
        <translation>零漂测试已完成</translation>
    </message>
    <message>
        <source>No new data since the previous sample, row %1 is marked as stale! </source>
        <translation>自上次采样以来没有新数据，第%1行已标记为过期！</translation>
    </message>
    <message>
        <source>Zero test stopped: %1</source>
        <translation>零点测试已停止：%1</translation>
    </message>
    <message>
        <source>Zero shift test has been stopped after %1 of %2 samples</source>
        <translation>零漂测试在 %2 次采样中的第 %1 次后停止</translation>
    </message>
    <message>
        <source>Sensor connected again, zero mode goes on! </source>
        <translation>传感器已重新连接，零点模式继续！</translation>
    </message>
    <message>
        <source>the new connection did not start the data stream</source>
        <translation>新连接未启动数据流</translation>
    </message>
    <message>
        <source>the sensor did not start the data stream</source>
        <translation>传感器未启动数据流</translation>
    </message>
</context>
<context>
    <name>ZeroShiftForm</name>
    <message>
        <source>ZeroShiftForm</source>
        <translation>零漂测试</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>粘贴</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>No sensor is configured, please confirm the sensor first! </source>
        <translation>未配置传感器，请先确认传感器！</translation>
    </message>
    <message>
        <source>Zero shift test interval must be at least 1 s, please check the settings! </source>
        <translation>零漂测试间隔至少为1秒，请检查设置！</translation>
    </message>
    <message>
        <source>Zero shift test interval is too long, please check the settings! </source>
        <translation>零漂测试间隔过长，请检查设置！</translation>
    </message>
    <message>
        <source>Zero shift test time is shorter than the test interval, so no sample would be taken, please check the settings! </source>
        <translation>零漂测试时间短于测试间隔，无法采样，请检查设置！</translation>
    </message>
    <message>
        <source>Zero shift test would take more samples than a workbook holds, please check the settings! </source>
        <translation>零漂测试的采样数超过工作簿的容量，请检查设置！</translation>
    </message>
    <message>
        <source>the folder cannot be created</source>
        <translation>无法创建文件夹</translation>
    </message>
    <message>
        <source>stale</source>
        <translation>过期</translation>
    </message>
    <message>
        <source>No new data has arrived since the previous sample, row %1 is marked as stale. Please check the sensor connection! </source>
        <translation>自上次采样以来没有收到新数据，第%1行已标记为过期。请检查传感器连接！</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>No row is selected, please select the first row to paste into</source>
        <translation>未选择行，请选择粘贴的起始行</translation>
    </message>
    <message>
        <source>Data format error, Please try again</source>
        <translation>数据格式错误，请重试</translation>
    </message>
    <message>
        <source>The zero shift workbook could not be saved: %1 (%2). The samples stay in the table.</source>
        <translation>零漂工作簿无法保存：%1（%2）。采样数据仍保留在表格中。</translation>
    </message>
    <message>
        <source>The zero shift workbook %1 of an unfinished run could not be completed from its journal: %2. The journal is kept.</source>
        <translation>未完成测试的零漂工作簿 %1 无法根据其日志补全：%2。日志已保留。</translation>
    </message>
    <message>
        <source>Copying %1 rows...</source>
        <translation>正在复制 %1 行...</translation>
    </message>
    <message>
        <source>%1 rows copied</source>
        <translation>已复制 %1 行</translation>
    </message>
    <message>
        <source>Pasting...</source>
        <translation>正在粘贴...</translation>
    </message>
    <message>
        <source>%1 rows pasted</source>
        <translation>已粘贴 %1 行</translation>
    </message>
</context>
<context>
    <name>ZeroTableModel</name>
    <message>
        <source>No new data since the previous sample</source>
        <translation>自上次采样以来没有新数据</translation>
    </message>
</context>
</TS>
