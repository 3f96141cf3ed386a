<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Almanac</name>
    <message>
        <source>Configuration</source>
        <translation>配置</translation>
    </message>
</context>
<context>
    <name>ConfigDataDisplay</name>
    <message>
        <source>ConfigDataDisplay</source>
        <translation>配置数据显示</translation>
    </message>
</context>
<context>
    <name>ConfigForm</name>
    <message>
        <source>ConfigForm</source>
        <translation>配置</translation>
    </message>
    <message>
        <source>  Display</source>
        <translation>  显示</translation>
    </message>
    <message>
        <source>  Save</source>
        <translation>  保存</translation>
    </message>
    <message>
        <source>Chart</source>
        <translation>图表</translation>
    </message>
    <message>
        <source>mcog caculate</source>
        <translation>质量质心计算</translation>
    </message>
    <message>
        <source>boot no</source>
        <translation>启动次数</translation>
    </message>
    <message>
        <source>run hours</source>
        <translation>运行小时</translation>
    </message>
    <message>
        <source>sensor config</source>
        <translation>传感器配置</translation>
    </message>
    <message>
        <source>system upgrade</source>
        <translation>系统升级</translation>
    </message>
    <message>
        <source>running log</source>
        <translation>运行日志</translation>
    </message>
    <message>
        <source>%1 of &quot;%2&quot; (&quot;%3&quot;)</source>
        <translation>“%2”的%1（“%3”）</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The configuration data has been saved to %1.</source>
        <translation>配置数据已保存到 %1。</translation>
    </message>
    <message>
        <source>The configuration data was not saved: %1 is not a number.</source>
        <translation>配置数据未保存：%1 不是数字。</translation>
    </message>
    <message>
        <source>The configuration data was not saved: the folder %1 cannot be created.</source>
        <translation>配置数据未保存：无法创建文件夹 %1。</translation>
    </message>
    <message>
        <source>The configuration data was not saved to %1: %2.</source>
        <translation>配置数据未保存到 %1：%2。</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>No numbers</source>
        <translation>没有数字</translation>
    </message>
    <message>
        <source>The charts were not drawn: %1 is not a number.</source>
        <translation>未绘制图表：%1 不是数字。</translation>
    </message>
    <message>
        <source>Please confirm the starting position of pasting. After operation, the original data will be overwritten, and the excess parts will be ignored</source>
        <translation>请确认粘贴的起始位置。操作后原有数据将被覆盖，超出部分将被忽略</translation>
    </message>
    <message>
        <source>Data format error, Please try again</source>
        <translation>数据格式错误，请重试</translation>
    </message>
    <message>
        <source>Nothing was pasted: value %1 of line %2 (&quot;%3&quot;) is not a number.</source>
        <translation>未粘贴任何内容：第 %2 行的第 %1 个值（“%3”）不是数字。</translation>
    </message>
    <message>
        <source>line %1: %2</source>
        <translation>第 %1 行：%2</translation>
    </message>
    <message>
        <source>Data excess, Stop Paste</source>
        <translation>数据超出，停止粘贴</translation>
    </message>
    <message>
        <source>Line %1 was not pasted.</source>
        <translation>第 %1 行未粘贴。</translation>
    </message>
    <message>
        <source>Lines %1 to %2 were not pasted.</source>
        <translation>第 %1 至 %2 行未粘贴。</translation>
    </message>
    <message>
        <source>Values without a cell were not pasted: %1.</source>
        <translation>没有对应单元格的值未粘贴：%1。</translation>
    </message>
</context>
<context>
    <name>ConfigTab</name>
    <message>
        <source>ConfigTab</source>
        <translation>配置页</translation>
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
        <source>X down Z horizontal</source>
        <translation>X 向下 Z 水平</translation>
    </message>
    <message>
        <source>Y down Z horizontal</source>
        <translation>Y 向下 Z 水平</translation>
    </message>
    <message>
        <source>Z down</source>
        <translation>Z 向下</translation>
    </message>
    <message>
        <source>mass(kg)</source>
        <translation>质量(kg)</translation>
    </message>
    <message>
        <source>cmx(m)</source>
        <translation>质心x(m)</translation>
    </message>
    <message>
        <source>cmy(m)</source>
        <translation>质心y(m)</translation>
    </message>
    <message>
        <source>cmz(m)</source>
        <translation>质心z(m)</translation>
    </message>
    <message>
        <source> mcog</source>
        <translation> 质量质心</translation>
    </message>
    <message>
        <source>Calculate</source>
        <translation>计算</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Data format error, Please try again</source>
        <translation>数据格式错误，请重试</translation>
    </message>
    <message>
        <source>is empty</source>
        <translation>为空</translation>
    </message>
    <message>
        <source>is not a number</source>
        <translation>不是数字</translation>
    </message>
    <message>
        <source>Cannot calculate: %1 of &quot;%2&quot; %3.</source>
        <translation>无法计算：“%2”的%1%3。</translation>
    </message>
    <message>
        <source>Prompt</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>no sensor connected</source>
        <translation>未连接传感器</translation>
    </message>
    <message>
        <source>booting
times</source>
        <translation>启动
次数</translation>
    </message>
    <message>
        <source>running
hours</source>
        <translation>运行
小时</translation>
    </message>
    <message>
        <source>overload
times</source>
        <translation>过载
次数</translation>
    </message>
    <message>
        <source>Load Overloads</source>
        <translation>读取过载记录</translation>
    </message>
    <message>
        <source>1st page</source>
        <translation>第1页</translation>
    </message>
    <message>
        <source>Running summary not read: %1</source>
        <translation>未读取运行概况：%1</translation>
    </message>
    <message>
        <source>Overload record %1 not read: %2</source>
        <translation>未读取过载记录 %1：%2</translation>
    </message>
    <message>
        <source>Clear Overloads</source>
        <translation>清除过载记录</translation>
    </message>
    <message>
        <source>2nd page</source>
        <translation>第2页</translation>
    </message>
    <message>
        <source>sensor version: </source>
        <translation>传感器版本：</translation>
    </message>
    <message>
        <source>ft bias</source>
        <translation>力/力矩清零</translation>
    </message>
    <message>
        <source>save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Mass mcog</source>
        <translation>质量质心</translation>
    </message>
    <message>
        <source>mass(kg): </source>
        <translation>质量(kg)：</translation>
    </message>
    <message>
        <source>cmx(m): </source>
        <translation>质心x(m)：</translation>
    </message>
    <message>
        <source>cmy(m): </source>
        <translation>质心y(m)：</translation>
    </message>
    <message>
        <source>cmz(m): </source>
        <translation>质心z(m)：</translation>
    </message>
    <message>
        <source>Installation Angle</source>
        <translation>安装角度</translation>
    </message>
    <message>
        <source>Az: </source>
        <translation>Az：</translation>
    </message>
    <message>
        <source>upsize down</source>
        <translation>倒装</translation>
    </message>
    <message>
        <source>Filter select</source>
        <translation>滤波选择</translation>
    </message>
    <message>
        <source>Filter Param: </source>
        <translation>滤波参数：</translation>
    </message>
    <message>
        <source>Ip Address/Port</source>
        <translation>IP地址/端口</translation>
    </message>
    <message>
        <source>Controller&apos;s ip/port:</source>
        <translation>控制器 IP/端口：</translation>
    </message>
    <message>
        <source>Sensor&apos;s ip/port:</source>
        <translation>传感器 IP/端口：</translation>
    </message>
    <message>
        <source>Baudrate/fps/devid Setting</source>
        <translation>波特率/帧率/设备号设置</translation>
    </message>
    <message>
        <source>Baudrate: </source>
        <translation>波特率：</translation>
    </message>
    <message>
        <source>fps: </source>
        <translation>帧率：</translation>
    </message>
    <message>
        <source>devid: </source>
        <translation>设备号：</translation>
    </message>
    <message>
        <source>Coef settings</source>
        <translation>系数设置</translation>
    </message>
    <message>
        <source>coef:</source>
        <translation>系数：</translation>
    </message>
    <message>
        <source>force parameters</source>
        <translation>力参数</translation>
    </message>
    <message>
        <source>force:</source>
        <translation>力：</translation>
    </message>
    <message>
        <source>min:</source>
        <translation>最小：</translation>
    </message>
    <message>
        <source>max:</source>
        <translation>最大：</translation>
    </message>
    <message>
        <source>PID parameters</source>
        <translation>PID 参数</translation>
    </message>
    <message>
        <source>P:</source>
        <translation>P：</translation>
    </message>
    <message>
        <source>I:</source>
        <translation>I：</translation>
    </message>
    <message>
        <source>D:</source>
        <translation>D：</translation>
    </message>
    <message>
        <source>TCP parameters(X/Y/Z/A/B/C)</source>
        <translation>TCP 参数(X/Y/Z/A/B/C)</translation>
    </message>
    <message>
        <source>MovingAVG parameters</source>
        <translation>滑动平均参数</translation>
    </message>
    <message>
        <source>timegap(0-255):</source>
        <translation>时间间隔(0-255)：</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>毫秒</translation>
    </message>
    <message>
        <source>system parameters</source>
        <translation>系统参数</translation>
    </message>
    <message>
        <source>0 scale</source>
        <translation>0 位小数</translation>
    </message>
    <message>
        <source>1 scale</source>
        <translation>1 位小数</translation>
    </message>
    <message>
        <source>2 scales</source>
        <translation>2 位小数</translation>
    </message>
    <message>
        <source>3 scales</source>
        <translation>3 位小数</translation>
    </message>
    <message>
        <source>detare</source>
        <translation>去皮</translation>
    </message>
    <message>
        <source>tare</source>
        <translation>皮重</translation>
    </message>
    <message>
        <source>precison</source>
        <translation>精度</translation>
    </message>
    <message>
        <source>units</source>
        <translation>单位</translation>
    </message>
    <message>
        <source>samplerate</source>
        <translation>采样率</translation>
    </message>
    <message>
        <source>baudrate</source>
        <translation>波特率</translation>
    </message>
    <message>
        <source>bias</source>
        <translation>清零</translation>
    </message>
    <message>
        <source>addr485</source>
        <translation>485地址</translation>
    </message>
    <message>
        <source>this page has no fields for register %1</source>
        <translation>此页面没有寄存器 %1 的字段</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>Register %1 not read: %2</source>
        <translation>未读取寄存器 %1：%2</translation>
    </message>
    <message>
        <source>Product id not read: %1</source>
        <translation>未读取产品编号：%1</translation>
    </message>
    <message>
        <source>product id: </source>
        <translation>产品编号：</translation>
    </message>
    <message>
        <source>not available on this device (platform type %1)</source>
        <translation>此设备不可用（平台类型 %1）</translation>
    </message>
    <message>
        <source>Saved successfully</source>
        <translation>保存成功</translation>
    </message>
    <message>
        <source>Save failed</source>
        <translation>保存失败</translation>
    </message>
    <message>
        <source>Saved successfully, will take effect until next startup.</source>
        <translation>保存成功，下次启动后生效。</translation>
    </message>
    <message>
        <source>Saved successfully.</source>
        <translation>保存成功。</translation>
    </message>
    <message>
        <source>Zeroed successfully</source>
        <translation>清零成功</translation>
    </message>
    <message>
        <source>Zeroed failed</source>
        <translation>清零失败</translation>
    </message>
    <message>
        <source>Cleared successfully</source>
        <translation>清除成功</translation>
    </message>
    <message>
        <source>Clear failed</source>
        <translation>清除失败</translation>
    </message>
    <message>
        <source>Write successfully</source>
        <translation>写入成功</translation>
    </message>
    <message>
        <source>Write failed</source>
        <translation>写入失败</translation>
    </message>
    <message>
        <source>Are you sure to write product id?</source>
        <translation>确定要写入产品编号吗？</translation>
    </message>
    <message>
        <source>Write cancelled.</source>
        <translation>已取消写入。</translation>
    </message>
    <message>
        <source>browse</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>Upgrade</source>
        <translation>升级</translation>
    </message>
    <message>
        <source>upgrade file:</source>
        <translation>升级文件：</translation>
    </message>
    <message>
        <source>firmware upgrade</source>
        <translation>固件升级</translation>
    </message>
    <message>
        <source>ROS host ip:</source>
        <translation>ROS 主机 IP：</translation>
    </message>
    <message>
        <source>Log date:</source>
        <translation>日志日期：</translation>
    </message>
    <message>
        <source>Calendar</source>
        <translation>日历</translation>
    </message>
    <message>
        <source>Get Log</source>
        <translation>获取日志</translation>
    </message>
    <message>
        <source>ROS upgrade</source>
        <translation>ROS 升级</translation>
    </message>
    <message>
        <source>Current progress: %p%</source>
        <translation>当前进度：%p%</translation>
    </message>
    <message>
        <source>select the upgrade file</source>
        <translation>选择升级文件</translation>
    </message>
    <message>
        <source>upgrade file(*.bin)</source>
        <translation>升级文件(*.bin)</translation>
    </message>
    <message>
        <source>upgrade file(*.orvo)</source>
        <translation>升级文件(*.orvo)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>This firmware cannot be updated.</source>
        <translation>此固件无法升级。</translation>
    </message>
    <message>
        <source>the %1 link reported no device identity (platform byte 0)</source>
        <translation>%1 连接未报告设备身份（平台字节为 0）</translation>
    </message>
    <message>
        <source>the device (platform byte %1) runs neither in a firmware bank nor in its loader</source>
        <translation>设备（平台字节 %1）既未运行在固件分区中，也未运行在引导程序中</translation>
    </message>
    <message>
        <source>Upgrade file cannot be opened.</source>
        <translation>无法打开升级文件。</translation>
    </message>
    <message>
        <source>no file chosen</source>
        <translation>未选择文件</translation>
    </message>
    <message>
        <source>File error.</source>
        <translation>文件错误。</translation>
    </message>
    <message>
        <source>%1 is %2 bytes long, shorter than the 24-byte file header</source>
        <translation>%1 长 %2 字节，短于 24 字节的文件头</translation>
    </message>
    <message>
        <source>Incorrect platform ID. Do you want to continue?</source>
        <translation>平台 ID 不正确。是否继续？</translation>
    </message>
    <message>
        <source>Upgrade cancelled.</source>
        <translation>升级已取消。</translation>
    </message>
    <message>
        <source>Incorrect board version.</source>
        <translation>板卡版本不正确。</translation>
    </message>
    <message>
        <source>the file is made for board version %1, the device has board version %2</source>
        <translation>该文件适用于板卡版本 %1，设备的板卡版本为 %2</translation>
    </message>
    <message>
        <source>Incorrect board version. Do you want to continue?</source>
        <translation>板卡版本不正确。是否继续？</translation>
    </message>
    <message>
        <source>Incorrect file length.</source>
        <translation>文件长度不正确。</translation>
    </message>
    <message>
        <source>the file is %1 bytes long; its header (images of %2 and %3 bytes) makes %4</source>
        <translation>文件长 %1 字节；按其文件头（映像分别为 %2 和 %3 字节）应为 %4</translation>
    </message>
    <message>
        <source>Upgrade failed.</source>
        <translation>升级失败。</translation>
    </message>
    <message>
        <source>Upgrade finished successfully.</source>
        <translation>升级成功完成。</translation>
    </message>
    <message>
        <source>Incorrect log date.</source>
        <translation>日志日期不正确。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a date number such as 240507 (yyMMdd without leading zeros)</source>
        <translation>“%1”不是形如 240507 的日期数字（yyMMdd，不带前导零）</translation>
    </message>
    <message>
        <source>%1 is %2 bytes long, shorter than the 16-byte request it must begin with</source>
        <translation>%1 长 %2 字节，短于其开头必须包含的 16 字节请求</translation>
    </message>
    <message>
        <source>the image to send is empty</source>
        <translation>要发送的映像为空</translation>
    </message>
    <message>
        <source>the image is %1 bytes long, not a whole number of 16-byte blocks</source>
        <translation>映像长 %1 字节，不是 16 字节块的整数倍</translation>
    </message>
    <message>
        <source>the image is %1 bytes long; an upgrade carries at most %2 bytes (65535 blocks)</source>
        <translation>映像长 %1 字节；一次升级最多传送 %2 字节（65535 块）</translation>
    </message>
    <message>
        <source>the start record&apos;s check does not match the file: with board word 0x%1 a %2 file would be taken for a %3 one</source>
        <translation>起始记录的校验与文件不符：板卡字为 0x%1 时，%2 文件会被当作 %3 文件</translation>
    </message>
    <message>
        <source>the sensor did not answer or refused the command</source>
        <translation>传感器未应答或拒绝了命令</translation>
    </message>
    <message>
        <source>the reply is too short (%1 of %2 bytes)</source>
        <translation>应答过短（%1 / %2 字节）</translation>
    </message>
    <message>
        <source>unexpected reply %1 instead of %2</source>
        <translation>收到意外应答 %1，应为 %2</translation>
    </message>
    <message>
        <source>the sensor rejected the write (status %1)</source>
        <translation>传感器拒绝写入（状态 %1）</translation>
    </message>
    <message>
        <source>the command is too long</source>
        <translation>命令过长</translation>
    </message>
    <message>
        <source>not sent: the link was still busy with an earlier command</source>
        <translation>未发送：链路仍在处理之前的命令</translation>
    </message>
    <message>
        <source>not sent: the link was busy for %1 s</source>
        <translation>未发送：链路忙碌了 %1 秒</translation>
    </message>
    <message>
        <source>no reply within %1 s</source>
        <translation>%1 秒内无应答</translation>
    </message>
    <message>
        <source>is too large</source>
        <translation>过大</translation>
    </message>
    <message>
        <source>is not a whole number</source>
        <translation>不是整数</translation>
    </message>
    <message>
        <source>is out of range</source>
        <translation>超出范围</translation>
    </message>
    <message>
        <source>has no entry selected</source>
        <translation>未选择任何项</translation>
    </message>
    <message>
        <source>holds the unknown code %1: choose a value</source>
        <translation>为未知代码 %1：请选择一个值</translation>
    </message>
    <message>
        <source>unknown code %1</source>
        <translation>未知代码 %1</translation>
    </message>
    <message>
        <source>is missing</source>
        <translation>缺失</translation>
    </message>
    <message>
        <source>is incomplete</source>
        <translation>不完整</translation>
    </message>
    <message>
        <source>cannot be written as one register</source>
        <translation>无法作为一个寄存器写入</translation>
    </message>
    <message>
        <source>no connection to %1 within %2 s</source>
        <translation>%2 秒内未能连接到 %1</translation>
    </message>
    <message>
        <source>Connect failed.</source>
        <translation>连接失败。</translation>
    </message>
    <message>
        <source>Get Log cancelled.</source>
        <translation>获取日志已取消。</translation>
    </message>
    <message>
        <source>Log file cannot be opened.</source>
        <translation>无法打开日志文件。</translation>
    </message>
    <message>
        <source>Get Log error</source>
        <translation>获取日志出错</translation>
    </message>
    <message>
        <source>the host at %1 closed the connection after %2 of %3 log bytes</source>
        <translation>%1 处的主机在发送 %3 字节日志中的 %2 字节后关闭了连接</translation>
    </message>
    <message>
        <source>no data from the host at %1 for %2 s (%3 of %4 log bytes)</source>
        <translation>%1 处的主机 %2 秒内无数据（已收 %4 字节日志中的 %3 字节）</translation>
    </message>
    <message>
        <source>the host at %1 closed the connection after %2 bytes of its 4-byte reply head</source>
        <translation>%1 处的主机在 4 字节应答头的第 %2 字节后关闭了连接</translation>
    </message>
    <message>
        <source>the host at %1 sent %2 bytes instead of a 4-byte reply head</source>
        <translation>%1 处的主机发送了 %2 字节，而不是 4 字节的应答头</translation>
    </message>
    <message>
        <source>Log file not found</source>
        <translation>找不到日志文件</translation>
    </message>
    <message>
        <source>the host at %1 has no log for %2 (status %3)</source>
        <translation>%1 处的主机没有 %2 的日志（状态 %3）</translation>
    </message>
    <message>
        <source>Get Log successfully.</source>
        <translation>获取日志成功。</translation>
    </message>
    <message>
        <source>the host at %1 answered status %2</source>
        <translation>%1 处的主机应答状态 %2</translation>
    </message>
    <message>
        <source>the host at %1 answered %2, which is not an upgrade reply</source>
        <translation>%1 处的主机应答 %2，不是升级应答</translation>
    </message>
    <message>
        <source>no reply from the host at %1 within %2 s</source>
        <translation>%1 处的主机 %2 秒内无应答</translation>
    </message>
    <message>
        <source>Upgrade in progress</source>
        <translation>正在升级</translation>
    </message>
    <message>
        <source>Open file failed</source>
        <translation>打开文件失败</translation>
    </message>
    <message>
        <source>Write file failed</source>
        <translation>写入文件失败</translation>
    </message>
    <message>
        <source>CRC error</source>
        <translation>CRC 错误</translation>
    </message>
    <message>
        <source>Upgrade file error</source>
        <translation>升级文件错误</translation>
    </message>
    <message>
        <source>Network error</source>
        <translation>网络错误</translation>
    </message>
    <message>
        <source>Upgrade command error</source>
        <translation>升级命令错误</translation>
    </message>
    <message>
        <source>the image lies outside the file</source>
        <translation>映像超出文件范围</translation>
    </message>
    <message>
        <source>the sensor link is still finishing an earlier upgrade</source>
        <translation>传感器连接仍在完成之前的升级</translation>
    </message>
    <message>
        <source>the link reported success but sent %1 of %2 image bytes</source>
        <translation>连接报告成功，但只发送了 %2 字节映像中的 %1 字节</translation>
    </message>
    <message>
        <source>the readings give a negative mass (%1 kg): check that each row holds the readings of its pose</source>
        <translation>读数得出负质量（%1 kg）：请检查每一行是否为对应姿态的读数</translation>
    </message>
    <message>
        <source>the three poses do not determine a load: their readings differ by no more than noise (no load on the sensor, or the same pose entered three times)</source>
        <translation>三个姿态无法确定负载：各读数之差不超过噪声（传感器未加负载，或同一姿态输入了三次）</translation>
    </message>
    <message>
        <source>Cannot calculate: %1. No result is shown.</source>
        <translation>无法计算：%1。不显示结果。</translation>
    </message>
    <message>
        <source>the host at %1 sent %2 bytes more than the %3 it announced; only those %3 bytes were kept</source>
        <translation>%1 处的主机比其声明的 %3 字节多发送了 %2 字节；只保存了这 %3 字节</translation>
    </message>
    <message>
        <source>the host&apos;s log of %1 is empty: no file was written, and the earlier file %2 is kept</source>
        <translation>主机上 %1 的日志为空：未写入文件，原有文件 %2 保留不变</translation>
    </message>
    <message>
        <source>the host&apos;s log of %1 is empty: no file was written</source>
        <translation>主机上 %1 的日志为空：未写入文件</translation>
    </message>
    <message>
        <source>the host at %1 closed the connection without a reply; %2 of the file&apos;s %3 bytes had been sent</source>
        <translation>%1 处的主机未应答即关闭了连接；文件 %3 字节中已发送 %2 字节</translation>
    </message>
    <message>
        <source>the values of &quot;%1&quot; are still being read from the connected device</source>
        <translation>仍在从已连接的设备读取“%1”的值</translation>
    </message>
    <message>
        <source>the values of &quot;%1&quot; were not read from the connected device; they are read when this tab is shown</source>
        <translation>“%1”的值尚未从已连接的设备读取；显示此选项卡时会读取</translation>
    </message>
    <message>
        <source>The log is empty.</source>
        <translation>日志为空。</translation>
    </message>
    <message>
        <source>the values of &quot;%1&quot; were not read from the connected device; they are being read now: save again once they are shown</source>
        <translation>“%1”的值尚未从已连接的设备读取；现在正在读取，显示后请再次保存</translation>
    </message>
    <message>
        <source>the reply is too long (%1 bytes instead of %2)</source>
        <translation>应答过长（%1 字节，应为 %2 字节）</translation>
    </message>
    <message>
        <source>has no value</source>
        <translation>没有值</translation>
    </message>
</context>
</TS>
