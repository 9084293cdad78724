include $(sort $(wildcard $(BR2_EXTERNAL_KELMAR_UTILS_PATH)/package/*/*.mk))
